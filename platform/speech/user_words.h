#pragma once
// The user's own words: "words.txt" beside the settings file, one entry a
// line, "written form<TAB>reading", "#" starts a comment, UTF-8. A Japanese
// entry gives the reading of its written form wherever it appears; a Latin
// entry replaces a whole word, letter case ignored. The reading is read by
// the voice of its own script.
//
// The list is read again when the file changes; a line that cannot be used is
// skipped and named once (its number and why) on standard error.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::speech {

struct UserWord {
  std::string written;
  std::string reading;
  std::string key;  // a Latin entry's written form in lower case
};

class UserWords {
 public:
  // Reads the list from the bytes of a file; `problems` gets a line for each
  // line skipped ("line 3: no tab between the word and its reading").
  static std::shared_ptr<const UserWords> Parse(std::string_view bytes, std::vector<std::string>& problems);

  // The entry whose written form begins at `text[at]`: the longest Japanese
  // one, or a Latin one that is the whole word there. Null when none is.
  const UserWord* Find(std::string_view text, std::size_t at) const;

  std::size_t size() const { return words_.size(); }

 private:
  std::vector<UserWord> words_;
  // Japanese entries by their written form, and the lengths (in bytes,
  // longest first) of the written forms that start with each character.
  // The keys are views of the entries' own strings.
  std::unordered_map<std::string_view, const UserWord*> japanese_;
  std::unordered_map<std::string_view, std::vector<std::size_t>> lengths_;
  // Latin entries by their written form in lower case, and the longest.
  std::unordered_map<std::string_view, const UserWord*> latin_;
  std::size_t longestLatin_ = 0;
};

// The word list file for the settings file `settingsFile`: beside it.
std::string UserWordsFileFor(const std::string& settingsFile);

// The file to read the list from (empty: no list). Any thread.
void SetUserWordsFile(const std::string& path);
std::string UserWordsFile();

// The list as the file holds it now: read again when the file changed since
// the last call (its time, size or identity). Never null. Any thread.
std::shared_ptr<const UserWords> CurrentUserWords();

// The lines of the list as they are written, for the window's editor; the
// problems of the last reading of the file.
std::vector<std::string> UserWordsProblems();

}  // namespace platform::speech
