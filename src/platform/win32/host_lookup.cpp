#include "platform/host_lookup.h"

#include <winsock.h>

#include <cstddef>
#include <cstring>

#include "platform/fault_injection.h"
#include "platform/host_entry.h"
#include "platform/win32/internal.h"

namespace vorad::platform {

void ClearHostEntryName(LookupBuffer& buffer) {
  std::memset(buffer.bytes + offsetof(hostent, h_name), 0, sizeof(hostent::h_name));
}

// The system writes the entry at the start of the buffer and its texts behind it; a name
// pointer that leads anywhere else is not followed.
std::optional<std::string_view> HostEntryName(const LookupBuffer& buffer) {
  return ReadEntryName(buffer.bytes, sizeof(buffer.bytes), offsetof(hostent, h_name));
}

LookupTask StartReverseLookup(uint32_t net_address, LookupBuffer* buffer, uint32_t message) {
  if (FaultInjected(FaultKind::kLookup)) return 0;
  HWND window = win32::MessageWindowHandle();
  if (!window || !buffer) return 0;
  HANDLE task =
      WSAAsyncGetHostByAddr(window, message, reinterpret_cast<const char*>(&net_address), 4,
                            AF_INET, reinterpret_cast<char*>(buffer->bytes), kLookupBufferSize);
  return reinterpret_cast<LookupTask>(task);
}

LookupTask StartForwardLookup(const char* name, LookupBuffer* buffer, uint32_t message) {
  if (FaultInjected(FaultKind::kLookup)) return 0;
  HWND window = win32::MessageWindowHandle();
  if (!window || !buffer || !name) return 0;
  HANDLE task = WSAAsyncGetHostByName(window, message, name, reinterpret_cast<char*>(buffer->bytes),
                                      kLookupBufferSize);
  return reinterpret_cast<LookupTask>(task);
}

void CancelLookup(LookupTask task) {
  WSACancelAsyncRequest(reinterpret_cast<HANDLE>(task));
}

// A cancel may come too late, and neither it nor the socket library's clean-up promises that a
// lookup still running leaves its buffer alone: the buffers must outlive the process's use.
bool CancelAllLookups() {
  return false;
}

}  // namespace vorad::platform
