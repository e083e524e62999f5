#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/fault_injection.h"

namespace vorad::platform {

namespace {

std::string LogDirectory() {
  if (const char* dir = std::getenv("VORAD32_LOG_DIR"); dir && *dir) return dir;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
    return std::string(state) + "/vorad32";
  }
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/state/vorad32";
}

// Makes the folder and any missing parents, private to the user.
bool MakeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

std::string LogFilePath() {
  return LogDirectory() + "/VorAD32.log";
}

bool LogFile::Create() {
  Close();
  if (FaultInjected(FaultKind::kLogOpen)) return false;
  if (!MakeFolders(LogDirectory())) return false;
  // O_NOFOLLOW: a symbolic link planted at the log's place is refused, never written through.
  int file = open(LogFilePath().c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_DSYNC, 0644);
  if (file < 0) return false;
  fchmod(file, 0644);
  handle_ = file;
  return true;
}

void LogFile::Write(const char* data, std::size_t size) {
  if (!IsOpen()) return;
  while (size > 0) {
    ssize_t n = write(static_cast<int>(handle_), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void LogFile::Close() {
  if (!IsOpen()) return;
  close(static_cast<int>(handle_));
  handle_ = kClosed;
}

}  // namespace vorad::platform
