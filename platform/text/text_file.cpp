#include "platform/text/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/text/decoding.h"
#include "platform/vcl/sysutils.h"

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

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

}  // namespace

std::string ReadTextFile(const std::string& fileName, const std::atomic<bool>* stop) {
  auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and is
  // then refused below like every other file that is not a regular one.
  FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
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
  char chunk[64 * 1024];
  for (;;) {
    if (stopped()) throw EAbort("Reading \"" + fileName + "\" was given up");
    const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      failToRead(fileName, errno);
    }
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxTextFileSize) throw EInOutError(tooBig(fileName));
    bytes.append(chunk, static_cast<std::size_t>(n));
  }

  DecodedText text = DecodeText(std::move(bytes), {kMaxTextFileSize, stop});
  if (text.stopped) throw EAbort("Reading \"" + fileName + "\" was given up");
  if (text.tooLong) throw EInOutError(tooBig(fileName));
  if (!text.isText) throw EInOutError("\"" + fileName + "\" はテキストファイルではありません");
  return std::move(text.utf8);
}
