#include "platform/host_lookup.h"

#include <winsock.h>

#include <cstring>

#include "platform/win32/internal.h"

namespace vorad::platform {

void ClearHostEntryName(LookupBuffer& buffer) {
  std::memset(buffer.bytes, 0, sizeof(hostent::h_name));
}

const char* HostEntryName(const LookupBuffer& buffer) {
  const char* name;
  std::memcpy(&name, buffer.bytes + offsetof(hostent, h_name), sizeof(name));
  return name;
}

LookupTask StartReverseLookup(uint32_t net_address, LookupBuffer* buffer, uint32_t message) {
  HANDLE task = WSAAsyncGetHostByAddr(win32::MessageWindowHandle(), message,
                                      reinterpret_cast<const char*>(&net_address), 4, AF_INET,
                                      reinterpret_cast<char*>(buffer->bytes), kLookupBufferSize);
  return reinterpret_cast<LookupTask>(task);
}

LookupTask StartForwardLookup(const char* name, LookupBuffer* buffer, uint32_t message) {
  HANDLE task = WSAAsyncGetHostByName(win32::MessageWindowHandle(), message, name,
                                      reinterpret_cast<char*>(buffer->bytes), kLookupBufferSize);
  return reinterpret_cast<LookupTask>(task);
}

void CancelLookup(LookupTask task) {
  WSACancelAsyncRequest(reinterpret_cast<HANDLE>(task));
}

// The socket library's clean-up has ended every lookup.
void CancelAllLookups() {}

}  // namespace vorad::platform
