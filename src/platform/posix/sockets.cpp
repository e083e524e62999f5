#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/internal.h"

namespace vorad::platform {

namespace {

sockaddr_in Destination(uint32_t address, uint16_t port) {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  return to;
}

bool PollFor(int fd, short events, int timeout_ms, bool* error) {
  pollfd p = {fd, events, 0};
  int rc;
  do {
    rc = poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  if (error) *error = rc < 0;
  return rc > 0 && (p.revents & events);
}

}  // namespace

Socket Socket::OpenUdp() {
  return Socket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

Socket Socket::OpenIcmp() {
  return Socket(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
}

bool Socket::NotifyReadsTo(uint32_t message) {
  return Valid() && posix::WatchDescriptor(static_cast<int>(handle_), message);
}

bool Socket::WaitWritable() {
  return PollFor(static_cast<int>(handle_), POLLOUT, -1, nullptr);
}

bool Socket::Readable(bool* error) {
  return PollFor(static_cast<int>(handle_), POLLIN, 0, error);
}

bool Socket::SendTo(const void* data, std::size_t size, uint32_t address, uint16_t port) {
  sockaddr_in to = Destination(address, port);
  ssize_t n;
  do {
    n = sendto(static_cast<int>(handle_), data, size, 0, reinterpret_cast<sockaddr*>(&to),
               sizeof(to));
  } while (n < 0 && errno == EINTR);
  return n >= 0;
}

bool Socket::ReceiveFrom(void* buffer, std::size_t capacity, Received* received) {
  sockaddr_in from = {};
  socklen_t length = sizeof(from);
  ssize_t n;
  do {
    // MSG_TRUNC: the datagram's real length, so a longer one is known as such.
    n = recvfrom(static_cast<int>(handle_), buffer, capacity, MSG_TRUNC | MSG_DONTWAIT,
                 reinterpret_cast<sockaddr*>(&from), &length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  received->truncated = static_cast<std::size_t>(n) > capacity;
  received->size = received->truncated ? capacity : static_cast<std::size_t>(n);
  received->net_address = from.sin_addr.s_addr;
  return true;
}

void Socket::Close() {
  if (!Valid()) return;
  posix::WatchDescriptor(static_cast<int>(handle_), 0);
  close(static_cast<int>(handle_));
  handle_ = kInvalid;
}

bool LocalHostName(char* name, std::size_t capacity) {
  if (gethostname(name, capacity) != 0) return false;
  name[capacity - 1] = '\0';
  return true;
}

bool LookUpHostAddress(const char* name, uint32_t* address) {
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return false;
  *address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(found);
  return true;
}

}  // namespace vorad::platform
