#include "platform/host_lookup.h"

#include <winsock.h>

#include <cstring>

namespace vorad::platform {

void ClearHostEntryName(LookupBuffer& buffer) {
  std::memset(buffer.bytes, 0, sizeof(hostent::h_name));
}

const char* HostEntryName(const LookupBuffer& buffer) {
  const char* name;
  std::memcpy(&name, buffer.bytes + offsetof(hostent, h_name), sizeof(name));
  return name;
}

void CancelLookup(LookupTask task) {
  WSACancelAsyncRequest(reinterpret_cast<HANDLE>(task));
}

}  // namespace vorad::platform
