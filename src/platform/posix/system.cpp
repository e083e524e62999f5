#include "platform/system.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vorad::platform {

namespace {

std::atomic<bool> g_exiting{false};

}  // namespace

// Registered at the first start: from then on the process's exit is seen.
bool StartSocketLibrary() {
  static const bool watching = [] { return std::atexit([] { g_exiting = true; }) == 0; }();
  static_cast<void>(watching);
  return true;
}
void CleanupSocketLibrary() {}

bool IsWindows9xFamily() {
  return false;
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

}  // namespace vorad::platform
