#include "platform/system.h"

#include <winsock.h>

#include <cstdio>

#include "platform/win32/internal.h"

namespace vorad::platform {

uint32_t LastError() {
  return static_cast<uint32_t>(GetLastError());
}

bool StartSocketLibrary() {
  WSADATA data;
  return WSAStartup(0x0101, &data) == 0;
}

void CleanupSocketLibrary() {
  WSACleanup();
}

bool IsWindows9xFamily() {
  OSVERSIONINFOA info = {};
  info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExA(&info)) return false;
#pragma GCC diagnostic pop
  return info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
}

void FormatLocalTime(char (&text)[9]) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::snprintf(text, sizeof(text), "%02u:%02u:%02u", static_cast<unsigned>(now.wHour) % 100u,
                static_cast<unsigned>(now.wMinute) % 100u,
                static_cast<unsigned>(now.wSecond) % 100u);
}

}  // namespace vorad::platform
