#pragma once
// A file written in full before it takes the place of another: the new
// contents go into a hidden temporary file beside the target (same folder, so
// the final rename is one step; same extension, for writers that choose their
// format by the name), and only Commit puts them under the target's name. An
// existing target stays as it was until then.

#include <string>

namespace platform {

class ReplacementFile {
 public:
  // Creates the temporary file: empty, with the mode of the existing target
  // (and its owner and group where the system allows), or readable and
  // writable as a new file of the user's. On failure Error() says why, with
  // the operating system's reason, and TemporaryName() is empty; a target
  // that exists and is no regular file (a folder, a FIFO, a device) is
  // refused so.
  //
  // Temporary files of the same target that an earlier run left behind when
  // it was killed (no running writer holds them) are removed first.
  //
  // While the object exists, SIGINT, SIGTERM and SIGHUP remove the temporary
  // file before they end the process. One object at a time; for the main
  // thread.
  explicit ReplacementFile(const std::string& target);
  // Removes the temporary file unless Commit succeeded.
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  const std::string& Target() const { return target_; }
  const std::string& TemporaryName() const { return temporary_; }
  const std::string& Error() const { return error_; }

  // Makes the written contents durable and renames the temporary file over
  // the target. Returns false with Error() set (and the temporary file still
  // there until the object goes) when that fails.
  bool Commit();

 private:
  std::string target_;
  std::string temporary_;
  std::string error_;
  bool committed_ = false;
  // The temporary file, open and locked while this object has it: how a
  // later run tells a live writer's file from a leftover.
  int lock_ = -1;
};

}  // namespace platform
