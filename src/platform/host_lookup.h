// Asynchronous host-name lookups whose completions arrive at the message window. What a lookup
// writes while it runs (on Windows the system's host entry, on Linux the resolver's result) is
// the platform's own memory; the completion hands the name over as a value.
#ifndef VORAD_PLATFORM_HOST_LOOKUP_H
#define VORAD_PLATFORM_HOST_LOOKUP_H

#include <cstdint>
#include <optional>
#include <string>

namespace vorad::platform {

// The handle of one lookup in progress; never 0.
using LookupTask = uintptr_t;

// Start a lookup whose completion arrives at the message window as `message`, wparam the task.
// 0 when the lookup cannot be started (no message window, no memory, too many in flight).
// The reverse lookup of an address (its bytes in memory in network order):
LookupTask StartReverseLookup(uint32_t net_address, uint32_t message);
// The forward lookup of a name, which finds the name's official form:
LookupTask StartForwardLookup(const char* name, uint32_t message);

// On the message thread, for the completion of `task`: the name that the lookup found, or none
// when it found none, was cancelled, or is not a lookup whose completion is due. The task ends
// here: a second call finds none. Never throws.
std::optional<std::string> TakeLookupName(LookupTask task) noexcept;

// The lookup's name is not wanted any more: its completion, which may still arrive, finds none.
void CancelLookup(LookupTask task);

// Once the message window is gone: no completion of a lookup started before is handed on any
// more. Lookups that the system is still running keep the library's code mapped, and the memory
// they write, until they have ended: an unload after Shutdown never pulls code or memory from
// under one.
void AbandonLookups();

}  // namespace vorad::platform

#endif
