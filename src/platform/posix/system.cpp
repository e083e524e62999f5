#include "platform/system.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace vorad::platform {

uint32_t LastError() {
  return static_cast<uint32_t>(errno);
}

bool StartSocketLibrary() {
  return true;
}
void CleanupSocketLibrary() {}

bool IsWindows9xFamily() {
  return false;
}

void FormatLocalTime(char (&text)[9]) {
  std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  std::snprintf(text, sizeof(text), "%02u:%02u:%02u", static_cast<unsigned>(local.tm_hour) % 100u,
                static_cast<unsigned>(local.tm_min) % 100u,
                static_cast<unsigned>(local.tm_sec) % 100u);
}

}  // namespace vorad::platform
