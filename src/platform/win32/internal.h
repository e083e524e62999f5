// Shared by the Windows implementation files only.
#ifndef VORAD_PLATFORM_WIN32_INTERNAL_H
#define VORAD_PLATFORM_WIN32_INTERNAL_H

#include <windows.h>

namespace vorad::platform::win32 {

// The library's module handle, recorded by the DLL entry point; the executable's when the
// library is linked into one.
HINSTANCE ModuleHandle();
void RecordModuleHandle(HINSTANCE module);
// True when the entry point recorded a module: the library is a DLL of its own.
bool LoadedAsLibrary();

// Told by the DLL entry point when the process ends (not when the DLL is unloaded).
void MarkProcessExiting();

// The message window, null while none exists: socket notifications and lookups are addressed to
// it.
HWND MessageWindowHandle();

}  // namespace vorad::platform::win32

#endif
