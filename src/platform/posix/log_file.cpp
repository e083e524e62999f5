#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/fault_injection.h"

namespace vorad::platform {

namespace {

constexpr char kFileName[] = "VorAD32.log";

// The log's folder as a root that the user named (followed as it stands) and the folders below
// it, which are walked without following any link.
struct LogPlace {
  std::string root;
  std::vector<std::string> below;
};

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

LogPlace FindLogPlace() {
  if (const char* dir = std::getenv("VORAD32_LOG_DIR"); dir && *dir) return {dir, {}};
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
    return {state, {"vorad32"}};
  }
  const char* home = std::getenv("HOME");
  return {home && *home ? home : ".", {".local", "state", "vorad32"}};
}

int OpenFolderBelow(int parent, const std::string& name) {
  int folder = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0 && errno == ENOENT) {
    if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    folder = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  return folder;
}

// The folder that holds the log, opened. A root that does not exist yet is made from its
// nearest existing ancestor down, private to the user, like the folders below it.
int OpenLogFolder(LogPlace place) {
  std::string root = place.root;
  std::vector<std::string> made;
  int folder;
  while ((folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0) {
    if (errno != ENOENT) return -1;
    const std::size_t slash = root.find_last_of('/');
    if (slash == std::string::npos) {
      made.insert(made.begin(), root);
      root = ".";
    } else {
      made.insert(made.begin(), root.substr(slash + 1));
      root = slash == 0 ? "/" : root.substr(0, slash);
    }
  }
  std::vector<std::string> walk;
  for (const std::string& part : made) {
    for (std::string& piece : Components(part)) walk.push_back(std::move(piece));
  }
  for (const std::string& part : place.below) walk.push_back(part);
  for (const std::string& part : walk) {
    const int next = OpenFolderBelow(folder, part);
    close(folder);
    if (next < 0) return -1;
    folder = next;
  }
  return folder;
}

std::string FolderPath(const LogPlace& place) {
  std::string path = place.root;
  for (const std::string& part : place.below) path += "/" + part;
  return path;
}

}  // namespace

std::string LogFilePath() {
  return FolderPath(FindLogPlace()) + "/" + kFileName;
}

std::string LogSizeSetting() {
  const char* value = std::getenv("VORAD32_LOG_MAX_BYTES");
  return value ? value : "";
}

bool LogFile::Create() {
  Close();
  if (FaultInjected(FaultKind::kLogOpen)) return false;
  const int folder = OpenLogFolder(FindLogPlace());
  if (folder < 0) return false;
  // No link is followed, a FIFO or a device never blocks the open, and nothing is emptied or
  // re-moded before the file has proved to be a regular file with one name: a hard link planted
  // at the log's place leaves the file it names untouched.
  const int file = openat(folder, kFileName,
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_DSYNC, 0600);
  close(folder);
  if (file < 0) return false;
  struct stat info;
  if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
      ftruncate(file, 0) != 0 || fchmod(file, 0600) != 0) {
    close(file);
    return false;
  }
  const int flags = fcntl(file, F_GETFL);
  if (flags < 0 || fcntl(file, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(file);
    return false;
  }
  handle_ = file;
  return true;
}

std::size_t LogFile::Write(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (IsOpen() && done < size) {
    const ssize_t n = write(static_cast<int>(handle_), data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t LogFile::WriteAt(uint64_t offset, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (IsOpen() && done < size) {
    const ssize_t n = pwrite(static_cast<int>(handle_), data + done, size - done,
                             static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void LogFile::Close() {
  if (!IsOpen()) return;
  close(static_cast<int>(handle_));
  handle_ = kClosed;
}

}  // namespace vorad::platform
