#include "platform/win32/internal.h"

// Records the module handle and nothing else: all set-up happens in Startup.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) vorad::platform::win32::RecordModuleHandle(module);
  return TRUE;
}
