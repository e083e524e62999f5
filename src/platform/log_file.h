// The diagnostic log file: created anew on every open, written through, readable by others.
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

  // Creates (or empties) the file at LogFilePath(). False when it cannot be made.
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
