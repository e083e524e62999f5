// Asynchronous host-name lookups whose completions arrive at the message window.
#ifndef VORAD_PLATFORM_HOST_LOOKUP_H
#define VORAD_PLATFORM_HOST_LOOKUP_H

#include <cstddef>
#include <cstdint>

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
// The official name of the host entry in the buffer, or null.
const char* HostEntryName(const LookupBuffer& buffer);

// Asks the system to cancel the lookup; whether it still completes is not promised.
void CancelLookup(LookupTask task);

}  // namespace vorad::platform

#endif
