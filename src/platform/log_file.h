// The diagnostic log file: emptied on every open, written through, open to readers while it is
// written; on Linux private to the user (the file 0600, the folders it makes 0700).
#ifndef VORAD_PLATFORM_LOG_FILE_H
#define VORAD_PLATFORM_LOG_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorad::platform {

// Where the log file goes on this system.
std::string LogFilePath();

// The text of the setting that bounds the log file's size, the environment variable
// VORAD32_LOG_MAX_BYTES of the process; empty when it is unset or longer than any number.
std::string LogSizeSetting();

class LogFile {
 public:
  LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() { Close(); }

  // Creates (or empties) the file at LogFilePath(). False when it cannot be made, or when what
  // stands there is not a regular file with one name (a link, a FIFO, a device, a hard link):
  // such a thing is then left as it was.
  bool Create();
  bool IsOpen() const { return handle_ != kClosed; }
  // Writes the bytes at the end of what was written; the number written, fewer when a write
  // failed.
  std::size_t Write(const char* data, std::size_t size);
  // Writes the bytes at `offset` from the file's start: the number written.
  std::size_t WriteAt(uint64_t offset, const char* data, std::size_t size);
  void Close();

 private:
  static constexpr intptr_t kClosed = -1;
  intptr_t handle_ = kClosed;
};

}  // namespace vorad::platform

#endif
