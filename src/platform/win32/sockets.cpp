#include "platform/sockets.h"

#include <winsock.h>

#include <cstring>
#include <string>

#include "base/host_name.h"
#include "platform/fault_injection.h"
#include "platform/win32/internal.h"

namespace vorad::platform {

namespace {

SOCKET AsSocket(intptr_t handle) {
  return static_cast<SOCKET>(handle);
}

SysResult FromError(int error) {
  switch (error) {
    case WSAEWOULDBLOCK:
      return {SysResult::Kind::kWouldBlock, static_cast<uint32_t>(error)};
    // A report about an earlier datagram (an ICMP port or host unreachable), or a moment without
    // buffers: the next call may well succeed.
    case WSAECONNRESET:
    case WSAENETRESET:
    case WSAENOBUFS:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
      return {SysResult::Kind::kTransient, static_cast<uint32_t>(error)};
    default:
      return SysResult::Failed(static_cast<uint32_t>(error));
  }
}

SysResult LastSocketError() {
  return FromError(WSAGetLastError());
}

// WSAIoctl exists only in Windows Sockets 2; it is looked up at run time so that the DLL imports
// from WSOCK32 alone, and a system without it simply keeps the reports.
using WsaIoctl = int(WINAPI*)(SOCKET, DWORD, void*, DWORD, void*, DWORD, DWORD*, void*, void*);
constexpr DWORD kSioUdpConnReset = 0x9800000Cu;  // _WSAIOW(IOC_VENDOR, 12)

WsaIoctl FindWsaIoctl() {
  // WSOCK32 forwards to WS2_32 wherever the latter exists, so it is loaded whenever ours is.
  static const WsaIoctl ioctl = []() -> WsaIoctl {
    HMODULE ws2 = GetModuleHandleA("ws2_32.dll");
    if (!ws2) return nullptr;
    return reinterpret_cast<WsaIoctl>(reinterpret_cast<void*>(GetProcAddress(ws2, "WSAIoctl")));
  }();
  return ioctl;
}

// Without this, an ICMP port unreachable for one probe makes a later receive on the shared
// socket fail with WSAECONNRESET.
void StopResetReports(SOCKET s) {
  WsaIoctl ioctl = FindWsaIoctl();
  if (!ioctl) return;
  BOOL report = FALSE;
  DWORD returned = 0;
  ioctl(s, kSioUdpConnReset, &report, sizeof(report), nullptr, 0, &returned, nullptr, nullptr);
}

// The new socket's handle, or -1 with the reason in *result.
intptr_t Open(int type, int protocol, SysResult* result) {
  *result = SysResult::Ok();
  if (Injection injection = InjectedFault(FaultKind::kSocket); injection != Injection::kNone) {
    *result = InjectedResult(injection);
    return -1;
  }
  SOCKET s = socket(AF_INET, type, protocol);
  if (s == INVALID_SOCKET) {
    *result = SysResult::Failed(static_cast<uint32_t>(WSAGetLastError()));
    return -1;
  }
  return static_cast<intptr_t>(s);
}

}  // namespace

Socket Socket::OpenUdp(SysResult* result) {
  const intptr_t handle = Open(SOCK_DGRAM, 0, result);
  if (handle == kInvalid) return Socket();
  StopResetReports(AsSocket(handle));
  return Socket(handle);
}

Socket Socket::OpenIcmp(SysResult* result) {
  const intptr_t handle = Open(SOCK_RAW, IPPROTO_ICMP, result);
  return handle == kInvalid ? Socket() : Socket(handle);
}

SysResult Socket::SetReceiveBuffer(std::size_t bytes) {
  int size = bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(bytes);
  if (setsockopt(AsSocket(handle_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size),
                 sizeof(size)) != 0) {
    return LastSocketError();
  }
  return SysResult::Ok();
}

SysResult Socket::NotifyReadsTo(uint32_t message) {
  if (!Valid()) return SysResult::Failed(WSAENOTSOCK);
  HWND window = win32::MessageWindowHandle();
  if (!window) return SysResult::Failed(ERROR_INVALID_WINDOW_HANDLE);
  // The notification also makes the socket non-blocking.
  if (WSAAsyncSelect(AsSocket(handle_), window, message, message ? FD_READ : 0) != 0) {
    return LastSocketError();
  }
  notify_message_ = message;
  return SysResult::Ok();
}

void Socket::HoldNotifications(bool hold) {
  HWND window = win32::MessageWindowHandle();
  if (!Valid() || notify_message_ == 0 || !window) return;
  WSAAsyncSelect(AsSocket(handle_), window, hold ? 0 : notify_message_, hold ? 0 : FD_READ);
}

SysResult Socket::WaitWritable(uint32_t timeout_ms, bool* writable) {
  *writable = false;
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(AsSocket(handle_), &ready);
  timeval limit = {static_cast<long>(timeout_ms / 1000),
                   static_cast<long>(timeout_ms % 1000) * 1000};
  int rc = select(0, nullptr, &ready, nullptr, &limit);
  if (rc == SOCKET_ERROR) return LastSocketError();
  *writable = rc > 0;
  return SysResult::Ok();
}

SysResult Socket::SendTo(const void* data, std::size_t size, uint32_t address, uint16_t port) {
  if (Injection injection = InjectedFault(FaultKind::kSend); injection != Injection::kNone) {
    return InjectedResult(injection);
  }
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  if (sendto(AsSocket(handle_), static_cast<const char*>(data), static_cast<int>(size), 0,
             reinterpret_cast<sockaddr*>(&to), sizeof(to)) == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    // No buffers: no room now, as a full send buffer.
    if (error == WSAENOBUFS) return {SysResult::Kind::kWouldBlock, static_cast<uint32_t>(error)};
    return FromError(error);
  }
  return SysResult::Ok();
}

SysResult Socket::SetSendBuffer(std::size_t bytes) {
  int size = bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(bytes);
  if (setsockopt(AsSocket(handle_), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size),
                 sizeof(size)) != 0) {
    return LastSocketError();
  }
  return SysResult::Ok();
}

SysResult Socket::ReceiveFrom(void* buffer, std::size_t capacity, Received* received) {
  if (Injection injection = InjectedFault(FaultKind::kReceive); injection != Injection::kNone) {
    return InjectedResult(injection);
  }
  sockaddr_in from = {};
  int length = sizeof(from);
  int n = recvfrom(AsSocket(handle_), static_cast<char*>(buffer), static_cast<int>(capacity), 0,
                   reinterpret_cast<sockaddr*>(&from), &length);
  if (n == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    // A longer datagram fills the buffer and is reported as this error; the rest is lost.
    if (error != WSAEMSGSIZE) return FromError(error);
    received->truncated = true;
    received->size = capacity;
  } else {
    received->truncated = false;
    received->size = static_cast<std::size_t>(n);
  }
  received->net_address = from.sin_addr.s_addr;
  return SysResult::Ok();
}

void Socket::Close() {
  if (!Valid()) return;
  // Closing also ends the socket's notifications.
  closesocket(AsSocket(handle_));
  handle_ = kInvalid;
}

SysResult Socket::ReportSendErrors() {
  return SysResult::Failed(WSAENOPROTOOPT);
}

SysResult Socket::TakeSendErrors(SendError*, std::size_t, std::size_t* count) {
  *count = 0;
  return SysResult::Ok();
}

std::size_t SendingLoopCount() {
  return 4;
}

bool LocalHostAddress(uint32_t* address) {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return false;
  const std::string host(WithoutTrailingDots(name));
  if (host.empty()) return false;
  const hostent* found = gethostbyname(host.c_str());
  if (!found || found->h_addrtype != AF_INET || found->h_length != 4 || !found->h_addr_list) {
    return false;
  }
  // The first address that is not loopback; else the first of all.
  uint32_t first = 0;
  for (char** entry = found->h_addr_list; *entry; ++entry) {
    uint32_t net;
    std::memcpy(&net, *entry, sizeof(net));
    const uint32_t host_order = ntohl(net);
    if (host_order == 0) continue;
    if ((host_order >> 24) != 127) {
      *address = host_order;
      return true;
    }
    if (first == 0) first = host_order;
  }
  if (first == 0) return false;
  *address = first;
  return true;
}

}  // namespace vorad::platform
