#include "platform/speech/user_words.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

#include "platform/files/settings_location.h"
#include "platform/text/utf8.h"
#include "platform/vcl/sysutils.h"

namespace platform::speech {
namespace {

bool ValidUtf8(std::string_view s) { return text::IsValidUtf8(s); }

char32_t FirstCodePoint(std::string_view s, std::size_t& length) {
  const text::Utf8Character c = text::CharacterAt(s, 0);
  length = c.length;
  return c.code;
}

// The longest reading taken: a word's reading is a few dozen characters; a
// line far longer is a mistake (or a file that is no word list), and every
// place the word stands in a text would be read out at that length.
constexpr std::size_t kMaxReadingCharacters = 256;

// Characters of valid UTF-8: the bytes that begin one.
std::size_t CharacterCount(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool HasKanji(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 0;
    const char32_t c = FirstCodePoint(s.substr(i), n);
    if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
        (c >= 0x20000 && c <= 0x2FFFF))
      return true;
    i += n;
  }
  return false;
}

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'' || c == '-' ||
         c == '_';
}
bool IsLatinWord(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsWordByte) &&
         std::any_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

struct FileState {
  std::mutex mutex;
  std::string path;
  // What the list was read from: the file's identity, size and time.
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{};
  int error = 0;
  std::shared_ptr<const UserWords> words = std::make_shared<UserWords>();
  std::vector<std::string> problems;
};

FileState& State() {
  static FileState state;
  return state;
}

}  // namespace

std::shared_ptr<const UserWords> UserWords::Parse(std::string_view bytes, std::vector<std::string>& problems) {
  auto list = std::make_shared<UserWords>();
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::size_t number = 0;
  std::vector<UserWord> words;
  words.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
  for (std::size_t begin = 0; begin < bytes.size();) {
    std::size_t end = bytes.find('\n', begin);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = bytes.substr(begin, end - begin);
    begin = end + 1;
    ++number;
    const std::string_view content = Trim(line);
    if (content.empty() || content.front() == '#') continue;
    auto skip = [&](const char* why) { problems.push_back("line " + std::to_string(number) + ": " + why); };
    if (!ValidUtf8(line)) {
      skip("not UTF-8");
      continue;
    }
    const std::size_t tab = content.find('\t');
    if (tab == std::string_view::npos) {
      skip("no tab between the word and its reading");
      continue;
    }
    const std::string_view written = Trim(content.substr(0, tab));
    std::string_view reading = Trim(content.substr(tab + 1));
    if (const std::size_t hash = reading.find('\t'); hash != std::string_view::npos)
      reading = Trim(reading.substr(0, hash));
    if (written.empty()) {
      skip("no word before the tab");
      continue;
    }
    if (reading.empty()) {
      skip("empty reading");
      continue;
    }
    if (CharacterCount(reading) > kMaxReadingCharacters) {
      skip("the reading is longer than 256 characters");
      continue;
    }
    if (HasKanji(reading)) {
      skip("the reading has kanji (write it in kana or Latin letters)");
      continue;
    }
    words.push_back({std::string(written), std::string(reading), {}});
  }
  list->words_ = std::move(words);
  // A later entry for the same word takes the place of an earlier one.
  list->latin_.reserve(list->words_.size());
  list->japanese_.reserve(list->words_.size());
  // A later entry for the same word takes the place of an earlier one.
  for (auto it = list->words_.rbegin(); it != list->words_.rend(); ++it) {
    UserWord& w = *it;
    if (IsLatinWord(w.written)) {
      w.key = LowerCase(w.written);
      list->latin_.emplace(w.key, &w);
      list->longestLatin_ = std::max(list->longestLatin_, w.key.size());
    } else if (list->japanese_.emplace(w.written, &w).second) {
      std::size_t n = 0;
      FirstCodePoint(w.written, n);
      auto& lengths = list->lengths_[std::string_view(w.written).substr(0, n)];
      if (std::find(lengths.begin(), lengths.end(), w.written.size()) == lengths.end())
        lengths.push_back(w.written.size());
    }
  }
  for (auto& [first, lengths] : list->lengths_) std::sort(lengths.rbegin(), lengths.rend());
  return list;
}

const UserWord* UserWords::Find(std::string_view text, std::size_t at) const {
  if (at >= text.size()) return nullptr;
  // A Latin entry is a whole word, or a unit right after a number ("kg" in
  // "3.5kg").
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!latin_.empty() && IsWordByte(text[at]) &&
      (at == 0 || !IsWordByte(text[at - 1]) || (isDigit(text[at - 1]) && isLetter(text[at])))) {
    std::size_t end = at;
    while (end < text.size() && IsWordByte(text[end])) ++end;
    // A word ends before a trailing "'" or "-" ("GUI's" is "GUI" and "'s").
    // Only as far as the longest entry: a long run of "a-a-a-..." would
    // otherwise be looked up at each of its marks, whole.
    for (std::size_t stop = at + std::min(end - at, longestLatin_); stop > at; --stop) {
      if (stop != end && text[stop] != '\'' && text[stop] != '-') continue;
      if (auto it = latin_.find(std::string_view(LowerCase(text.substr(at, stop - at)))); it != latin_.end())
        return it->second;
    }
  }
  if (japanese_.empty()) return nullptr;
  std::size_t n = 0;
  FirstCodePoint(text.substr(at), n);
  const auto it = lengths_.find(text.substr(at, n));
  if (it == lengths_.end()) return nullptr;
  for (std::size_t length : it->second) {
    if (at + length > text.size()) continue;
    if (auto found = japanese_.find(text.substr(at, length)); found != japanese_.end()) return found->second;
  }
  return nullptr;
}

std::string UserWordsFileFor(const std::string& settingsFile) {
  return platform::FileBesideSettings(settingsFile, "words.txt");
}

void SetUserWordsFile(const std::string& path) {
  FileState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.path == path) return;
  s.path = path;
  s.known = false;
}

std::string UserWordsFile() {
  FileState& s = State();
  std::lock_guard lock(s.mutex);
  return s.path;
}

std::shared_ptr<const UserWords> CurrentUserWords() {
  FileState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.path.empty()) return s.words;
  struct stat st {};
  const int error = ::stat(s.path.c_str(), &st) == 0 ? 0 : errno;
  if (s.known && error == s.error &&
      (error || (st.st_dev == s.device && st.st_ino == s.inode && st.st_size == s.size &&
                 st.st_mtim.tv_sec == s.modified.tv_sec && st.st_mtim.tv_nsec == s.modified.tv_nsec)))
    return s.words;
  s.known = true;
  s.error = error;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.modified = st.st_mtim;
  s.problems.clear();
  if (error == ENOENT) {
    s.words = std::make_shared<UserWords>();  // no list is no problem
    return s.words;
  }
  std::string bytes;
  int readError = error;
  if (!readError && S_ISDIR(st.st_mode)) readError = EISDIR;
  // A list planted by another user (or a link of theirs in its place) is
  // never read: it would put words into what this user hears.
  const platform::UserFileLocation where = readError ? platform::UserFileLocation{} : platform::LocateUserFile(s.path);
  const bool refused = !readError && !where.trusted;
  if (!readError && !refused) {
    const int fd = ::open(where.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      readError = errno ? errno : EACCES;
    } else {
      bytes.resize(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
      std::size_t got = 0;
      while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readError = errno;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      bytes.resize(got);
      ::close(fd);
    }
  }
  if (refused) {
    s.problems.push_back("belongs to another user, or is another user's link: not read");
    s.words = std::make_shared<UserWords>();
  } else if (readError) {
    s.problems.push_back(std::string("cannot be read: ") + std::strerror(readError));
    s.words = std::make_shared<UserWords>();
  } else {
    s.words = UserWords::Parse(bytes, s.problems);
  }
  // Each problem of this version of the file is said once.
  for (const std::string& p : s.problems) std::fprintf(stderr, "quilltalk: %s: %s\n", s.path.c_str(), p.c_str());
  return s.words;
}

std::vector<std::string> UserWordsProblems() {
  FileState& s = State();
  std::lock_guard lock(s.mutex);
  return s.problems;
}

}  // namespace platform::speech
