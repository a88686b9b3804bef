#include "platform/text/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/files/owned_fd.h"
#include "platform/text/decoding.h"
#include "platform/vcl/sysutils.h"

namespace {

// Why a file cannot be read, in the language of the program's other texts:
// the usual causes in Japanese, anything rarer as the system words it.
std::string reason(int error) {
  switch (error) {
    case ENOENT:
      return "ファイルがありません";
    case ENOTDIR:
      return "途中のフォルダーがありません";
    case EACCES:
    case EPERM:
      return "読む許可がありません";
    case EISDIR:
      return "フォルダーです";
    case ENXIO:
    case ENODEV:
      return "ファイルではありません";
    default:
      return std::strerror(error);
  }
}

[[noreturn]] void failToOpen(const std::string& fileName, const std::string& why) {
  throw EInOutError("\"" + fileName + "\" を開けません（" + why + "）");
}

[[noreturn]] void failToRead(const std::string& fileName, int error) {
  throw EInOutError("\"" + fileName + "\" を読めません（" + reason(error) + "）");
}

std::string tooBig(const std::string& fileName) {
  return "\"" + fileName + "\" は大きすぎます（" + IntToStr(static_cast<std::int64_t>(kMaxTextFileSize >> 20)) +
         " MB まで読めます）";
}

enum class ReadEnd { Whole, Failed, TooLong, Stopped };

// Reads `fd` to its end onto `bytes`, at most kMaxTextFileSize; errno tells
// why when it failed.
ReadEnd readAll(int fd, std::string& bytes, const std::atomic<bool>* stop) {
  char chunk[64 * 1024];
  for (;;) {
    if (stop && stop->load(std::memory_order_relaxed)) return ReadEnd::Stopped;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) return ReadEnd::Whole;
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadEnd::Failed;
    }
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxTextFileSize) return ReadEnd::TooLong;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string ReadTextFile(const std::string& fileName, const std::atomic<bool>* stop) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and is
  // then refused below like every other file that is not a regular one.
  platform::OwnedFd file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) failToOpen(fileName, reason(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) failToOpen(fileName, reason(errno));
  if (S_ISDIR(st.st_mode)) failToOpen(fileName, reason(EISDIR));
  if (!S_ISREG(st.st_mode)) failToOpen(fileName, "通常のファイルではありません");
  if (static_cast<std::size_t>(st.st_size) > kMaxTextFileSize) throw EInOutError(tooBig(fileName));

  // Read to the end, not to the size fstat gave: the file may shrink or grow
  // while it is read.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  switch (readAll(file.get(), bytes, stop)) {
    case ReadEnd::Stopped:
      throw EAbort("Reading \"" + fileName + "\" was given up");
    case ReadEnd::Failed:
      failToRead(fileName, errno);
    case ReadEnd::TooLong:
      throw EInOutError(tooBig(fileName));
    case ReadEnd::Whole:
      break;
  }

  DecodedText text = DecodeText(std::move(bytes), {kMaxTextFileSize, stop});
  if (text.stopped) throw EAbort("Reading \"" + fileName + "\" was given up");
  if (text.tooLong) throw EInOutError(tooBig(fileName));
  if (!text.isText) throw EInOutError("\"" + fileName + "\" はテキストファイルではありません");
  return std::move(text.utf8);
}

StandardInputText ReadStandardInputText() {
  StandardInputText result;
  std::string bytes;
  switch (readAll(STDIN_FILENO, bytes, nullptr)) {
    case ReadEnd::Failed:
      result.error = errno;
      result.failure = StandardInputText::Failure::Unreadable;
      return result;
    case ReadEnd::TooLong:
      result.failure = StandardInputText::Failure::TooLong;
      return result;
    case ReadEnd::Stopped:
    case ReadEnd::Whole:
      break;
  }
  DecodedText text = DecodeText(std::move(bytes), {kMaxTextFileSize, nullptr});
  if (text.tooLong) {
    result.failure = StandardInputText::Failure::TooLong;
  } else if (!text.isText) {
    result.failure = StandardInputText::Failure::NotText;
  } else {
    result.utf8 = std::move(text.utf8);
  }
  return result;
}
