// Facts and services of the running system that the library needs outside any one subsystem.
#ifndef VORAD_PLATFORM_SYSTEM_H
#define VORAD_PLATFORM_SYSTEM_H

#include <cstddef>
#include <cstdint>

namespace vorad::platform {

// Starts and cleans up the socket library; the calls balance each other.
bool StartSocketLibrary();
void CleanupSocketLibrary();

// True on the Windows 95/98/Me family, which has no raw sockets.
bool IsWindows9xFamily();

// The local wall-clock time as "HH:MM:SS" with its terminating zero.
void FormatLocalTime(char (&text)[9]);

// Fills the bytes from the system's random source (on Linux getrandom, else /dev/urandom); false
// when it gives none.
bool RandomBytes(void* bytes, std::size_t size);

// True while the process is ending (its exit has begun): nothing may then wait on a thread of
// the library, which the system may already have ended.
bool ProcessExiting();

// The process's environment variable `name` as a decimal number: false when it is unset, empty,
// not all digits or beyond `most` (then *value is untouched).
bool EnvironmentNumber(const char* name, uint64_t most, uint64_t* value);

}  // namespace vorad::platform

#endif
