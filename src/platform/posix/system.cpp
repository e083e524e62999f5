#include "platform/system.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/decimal.h"
#include "platform/fault_injection.h"

namespace vorad::platform {

namespace {

std::atomic<bool> g_exiting{false};

}  // namespace

// Made at the first start: from then on the process's exit is seen. A static object's destructor
// belongs to this shared object and goes with an unload; an atexit handler need not (a
// sanitizer's runtime keeps it for the process's exit, when the image may be gone).
struct ExitWatch {
  ~ExitWatch() { g_exiting = true; }
};

bool StartSocketLibrary() {
  static ExitWatch watch;
  static_cast<void>(watch);
  return true;
}
void CleanupSocketLibrary() {}

bool IsWindows9xFamily() {
  return false;
}

namespace {

// getrandom, which a seccomp filter or an old kernel may refuse (ENOSYS, EPERM).
bool SystemRandom(unsigned char* out, std::size_t size) {
  if (FaultInjected(FaultKind::kRandom)) return false;
  while (size > 0) {
    const ssize_t n = getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// /dev/urandom read whole; only a character device is taken for it, and something else at its
// place (a FIFO, a terminal) cannot block the call.
bool DeviceRandom(unsigned char* out, std::size_t size) {
  if (FaultInjected(FaultKind::kRandom)) return false;
  int fd;
  do {
    fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0 && S_ISCHR(info.st_mode);
  while (ok && size > 0) {
    const ssize_t n = read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (!ok) break;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  close(fd);
  return ok;
}

}  // namespace

bool RandomBytes(void* bytes, std::size_t size) {
  auto* out = static_cast<unsigned char*>(bytes);
  return SystemRandom(out, size) || DeviceRandom(out, size);
}

bool ProcessExiting() {
  return g_exiting.load();
}

void FormatLocalTime(char (&text)[9]) {
  std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  std::snprintf(text, sizeof(text), "%02u:%02u:%02u", static_cast<unsigned>(local.tm_hour) % 100u,
                static_cast<unsigned>(local.tm_min) % 100u,
                static_cast<unsigned>(local.tm_sec) % 100u);
}

bool EnvironmentNumber(const char* name, uint64_t most, uint64_t* value) {
  const char* text = std::getenv(name);
  if (!text) return false;
  std::size_t length = 0;
  while (length <= 20 && text[length]) ++length;
  return ParseDecimal(text, length, most, value);
}

}  // namespace vorad::platform
