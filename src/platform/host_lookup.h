// Asynchronous host-name lookups whose completions arrive at the message window.
#ifndef VORAD_PLATFORM_HOST_LOOKUP_H
#define VORAD_PLATFORM_HOST_LOOKUP_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorad::platform {

// The handle of one lookup in progress; never 0.
using LookupTask = uintptr_t;

// The buffer into which a lookup writes its host entry: the entry at its start, the texts that
// it points to behind it.
constexpr std::size_t kLookupBufferSize = 1024;
struct LookupBuffer {
  alignas(alignof(void*)) unsigned char bytes[kLookupBufferSize];
};

// Makes the buffer read as a host entry without a name, as a lookup that fails leaves it.
void ClearHostEntryName(LookupBuffer& buffer);
// The official name of the host entry in the buffer: none when the entry has no name, or when
// its name does not lie wholly inside the buffer.
std::optional<std::string_view> HostEntryName(const LookupBuffer& buffer);

// Start a lookup whose completion arrives at the message window as `message`, wparam the task.
// The host entry is in the buffer when the completion is handled; a lookup that fails leaves the
// buffer as it was. 0 when the lookup cannot be started.
// The reverse lookup of an address (its bytes in memory in network order):
LookupTask StartReverseLookup(uint32_t net_address, LookupBuffer* buffer, uint32_t message);
// The forward lookup of a name, whose entry carries the name's official form:
LookupTask StartForwardLookup(const char* name, LookupBuffer* buffer, uint32_t message);

// Asks the system to cancel the lookup; whether it still completes is not promised, and a buffer
// of a cancelled lookup is kept until its completion arrives (see CancelAllLookups).
void CancelLookup(LookupTask task);
// Once the message window is gone. True when no lookup started before can write into its buffer
// any more, so every buffer may be freed; false when the system promises no such thing: buffers
// of lookups still running must then be kept for as long as the process lives.
bool CancelAllLookups();

}  // namespace vorad::platform

#endif
