#include "platform/win32/internal.h"

// Records the module handle and the end of the process, nothing else: all set-up happens in
// Startup, and nothing here waits or takes a lock.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) vorad::platform::win32::RecordModuleHandle(module);
  // A detach with a reserved pointer is the process's end: the system has already ended every
  // other thread, so nothing may wait on one of ours from now on.
  if (reason == DLL_PROCESS_DETACH && reserved) vorad::platform::win32::MarkProcessExiting();
  return TRUE;
}
