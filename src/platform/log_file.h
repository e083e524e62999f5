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
  // Writes the bytes; a failed write is not reported.
  void Write(const char* data, std::size_t size);
  void Close();

 private:
  static constexpr intptr_t kClosed = -1;
  intptr_t handle_ = kClosed;
};

}  // namespace vorad::platform

#endif
