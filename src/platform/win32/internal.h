// Shared by the Windows implementation files only.
#ifndef VORAD_PLATFORM_WIN32_INTERNAL_H
#define VORAD_PLATFORM_WIN32_INTERNAL_H

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string_view>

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

// The buffer into which the system writes a lookup's host entry: the entry at its start, the
// texts that it points to behind it.
constexpr std::size_t kLookupBufferSize = 1024;
struct LookupBuffer {
  alignas(alignof(void*)) unsigned char bytes[kLookupBufferSize];
};
// Makes the buffer read as a host entry without a name, as a lookup that fails leaves it.
void ClearHostEntryName(LookupBuffer& buffer);
// The official name of the host entry in the buffer: none when the entry has no name, or when
// its name does not lie wholly inside the buffer.
std::optional<std::string_view> HostEntryName(const LookupBuffer& buffer);

}  // namespace vorad::platform::win32

#endif
