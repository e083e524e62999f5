#include "platform/sockets.h"

#include <winsock.h>

#include <cstring>

#include "platform/win32/internal.h"

namespace vorad::platform {

namespace {

SOCKET AsSocket(intptr_t handle) {
  return static_cast<SOCKET>(handle);
}

constexpr int kSendAttempts = 200;

}  // namespace

Socket Socket::OpenUdp() {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  return Socket(s == INVALID_SOCKET ? kInvalid : static_cast<intptr_t>(s));
}

Socket Socket::OpenIcmp() {
  SOCKET s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  return Socket(s == INVALID_SOCKET ? kInvalid : static_cast<intptr_t>(s));
}

bool Socket::NotifyReadsTo(uint32_t message) {
  return Valid() &&
         WSAAsyncSelect(AsSocket(handle_), win32::MessageWindowHandle(), message, FD_READ) == 0;
}

bool Socket::WaitWritable() {
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(AsSocket(handle_), &writable);
  return select(0, nullptr, &writable, nullptr, nullptr) > 0;
}

bool Socket::Readable(bool* error) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(AsSocket(handle_), &readable);
  timeval now = {0, 0};
  int rc = select(0, &readable, nullptr, nullptr, &now);
  if (error) *error = rc == SOCKET_ERROR;
  return rc > 0;
}

// The notification makes the socket non-blocking, and many workers send on it at once: a send
// that finds the buffer full waits until it can go, rather than losing the probe.
bool Socket::SendTo(const void* data, std::size_t size, uint32_t address, uint16_t port) {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  for (int attempt = 0;; ++attempt) {
    if (sendto(AsSocket(handle_), static_cast<const char*>(data), static_cast<int>(size), 0,
               reinterpret_cast<sockaddr*>(&to), sizeof(to)) != SOCKET_ERROR) {
      return true;
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK || attempt == kSendAttempts) return false;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(AsSocket(handle_), &writable);
    timeval pause = {0, 10000};
    select(0, nullptr, &writable, nullptr, &pause);
  }
}

bool Socket::ReceiveFrom(void* buffer, std::size_t capacity, Received* received) {
  sockaddr_in from = {};
  int length = sizeof(from);
  int n = recvfrom(AsSocket(handle_), static_cast<char*>(buffer), static_cast<int>(capacity), 0,
                   reinterpret_cast<sockaddr*>(&from), &length);
  received->net_address = from.sin_addr.s_addr;
  if (n == SOCKET_ERROR) {
    // A longer datagram fills the buffer and is reported as this error.
    if (WSAGetLastError() != WSAEMSGSIZE) return false;
    received->truncated = true;
    received->size = capacity;
    return true;
  }
  received->truncated = false;
  received->size = static_cast<std::size_t>(n);
  return true;
}

void Socket::Close() {
  if (!Valid()) return;
  closesocket(AsSocket(handle_));
  handle_ = kInvalid;
}

bool LocalHostName(char* name, std::size_t capacity) {
  if (gethostname(name, static_cast<int>(capacity)) != 0) return false;
  name[capacity - 1] = '\0';
  return true;
}

bool LookUpHostAddress(const char* name, uint32_t* address) {
  hostent* found = gethostbyname(name);
  if (!found || found->h_addrtype != AF_INET || !found->h_addr_list || !found->h_addr_list[0]) {
    return false;
  }
  uint32_t net;
  std::memcpy(&net, found->h_addr_list[0], sizeof(net));
  *address = ntohl(net);
  return true;
}

}  // namespace vorad::platform
