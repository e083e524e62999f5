#include "platform/host_lookup.h"

#include <netdb.h>

#include <cstring>

namespace vorad::platform {

// The buffer holds a hostent, as on Windows, so that one reading serves both.
void ClearHostEntryName(LookupBuffer& buffer) {
  std::memset(buffer.bytes + offsetof(hostent, h_name), 0, sizeof(hostent::h_name));
}

const char* HostEntryName(const LookupBuffer& buffer) {
  const char* name;
  std::memcpy(&name, buffer.bytes + offsetof(hostent, h_name), sizeof(name));
  return name;
}

// No lookup runs on its own here yet, so there is nothing to cancel.
void CancelLookup(LookupTask) {}

}  // namespace vorad::platform
