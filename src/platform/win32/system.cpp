#include "platform/system.h"

#include <winsock.h>
// After windows.h (through winsock.h): RtlGenRandom, which ADVAPI32 exports as SystemFunction036.
#include <ntsecapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/decimal.h"
#include "platform/fault_injection.h"
#include "platform/win32/internal.h"

namespace vorad::platform {

namespace {

std::atomic<HINSTANCE> g_module{nullptr};
std::atomic<bool> g_exiting{false};

}  // namespace

namespace win32 {

HINSTANCE ModuleHandle() {
  HINSTANCE module = g_module.load();
  // With nothing recorded, this yields the handle of the program's own executable.
  return module ? module : GetModuleHandleA(nullptr);
}

void RecordModuleHandle(HINSTANCE module) {
  g_module = module;
}

bool LoadedAsLibrary() {
  return g_module.load() != nullptr;
}

void MarkProcessExiting() {
  g_exiting = true;
}

}  // namespace win32

bool RandomBytes(void* bytes, std::size_t size) {
  if (FaultInjected(FaultKind::kRandom)) return false;
  auto* out = static_cast<unsigned char*>(bytes);
  while (size > 0) {
    const ULONG chunk = size > 0x10000 ? 0x10000 : static_cast<ULONG>(size);
    if (!RtlGenRandom(out, chunk)) return false;
    out += chunk;
    size -= chunk;
  }
  return true;
}

bool StartSocketLibrary() {
  // Linked into a program, no entry point tells of the process's end: the program's exit does.
  static const bool watching = [] {
    // The static runs this once, so repeated starts register a single exit handler.
    return win32::LoadedAsLibrary() || std::atexit([] { g_exiting = true; }) == 0;
  }();
  static_cast<void>(watching);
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

bool ProcessExiting() {
  return g_exiting.load();
}

void FormatLocalTime(char (&text)[9]) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  // The remainders hold each field to two digits, so the text and its terminator fit the 9 bytes.
  std::snprintf(text, sizeof(text), "%02u:%02u:%02u", static_cast<unsigned>(now.wHour) % 100u,
                static_cast<unsigned>(now.wMinute) % 100u,
                static_cast<unsigned>(now.wSecond) % 100u);
}

bool EnvironmentNumber(const char* name, uint64_t most, uint64_t* value) {
  char text[32];
  const DWORD length = GetEnvironmentVariableA(name, text, sizeof(text));
  if (length == 0 || length >= sizeof(text)) return false;
  return ParseDecimal(text, length, most, value);
}

}  // namespace vorad::platform
