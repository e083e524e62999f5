#include "platform/sockets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/errqueue.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/host_name.h"
#include "platform/fault_injection.h"
#include "platform/posix/internal.h"

namespace vorad::platform {

namespace {

// Takes both values in host order: address 0x7F000001 lies in memory as the bytes 7F 00 00 01.
sockaddr_in Destination(uint32_t address, uint16_t port) {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  return to;
}

SysResult FromErrno(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two numbers differ; with equal ones this would be a duplicate case
    // label, which is an error.
    case EWOULDBLOCK:
#endif
      return {SysResult::Kind::kWouldBlock, static_cast<uint32_t>(error)};
    // An ICMP report about an earlier datagram, or a moment without buffers.
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENOBUFS:
    case ENOMEM:
      return {SysResult::Kind::kTransient, static_cast<uint32_t>(error)};
    default:
      return SysResult::Failed(static_cast<uint32_t>(error));
  }
}

}  // namespace

Socket Socket::OpenUdp(SysResult* result) {
  *result = SysResult::Ok();
  if (Injection injection = InjectedFault(FaultKind::kSocket); injection != Injection::kNone) {
    *result = InjectedResult(injection);
    return Socket();
  }
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    *result = SysResult::Failed(static_cast<uint32_t>(errno));
    return Socket();
  }
  // The drop counter and the arrival time of each datagram; a system without them leaves the
  // datagrams without.
  const int on = 1;
  Socket opened(s);
  opened.counts_drops_ = setsockopt(s, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof(on)) == 0;
  setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
  return opened;
}

Socket Socket::OpenIcmp(SysResult* result) {
  *result = SysResult::Ok();
  if (Injection injection = InjectedFault(FaultKind::kSocket); injection != Injection::kNone) {
    *result = InjectedResult(injection);
    return Socket();
  }
  int s = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
  if (s < 0) *result = SysResult::Failed(static_cast<uint32_t>(errno));
  return Socket(s < 0 ? kInvalid : s);
}

SysResult Socket::SetReceiveBuffer(std::size_t bytes) {
  int size = bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(bytes);
  // Beyond the system's limit for others only with the right to it (CAP_NET_ADMIN).
  if (setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) == 0) {
    return SysResult::Ok();
  }
  if (setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0) {
    return SysResult::Failed(static_cast<uint32_t>(errno));
  }
  return SysResult::Ok();
}

SysResult Socket::NotifyReadsTo(uint32_t message) {
  // A message of 0 ends the watch instead of setting one. ESHUTDOWN reports that the message loop
  // is not running.
  if (!Valid()) return SysResult::Failed(EBADF);
  return posix::WatchDescriptor(static_cast<int>(handle_), message) ? SysResult::Ok()
                                                                    : SysResult::Failed(ESHUTDOWN);
}

void Socket::HoldNotifications(bool) {}

uint32_t posix::PollOne(int descriptor, short events, uint32_t timeout_ms, bool* ready) {
  *ready = false;
  pollfd p = {descriptor, events, 0};
  int rc;
  do {
    rc = poll(&p, 1, timeout_ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(timeout_ms));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return static_cast<uint32_t>(errno);
  *ready = rc > 0 && (p.revents & events);
  return 0;
}

SysResult Socket::WaitWritable(uint32_t timeout_ms, bool* writable) {
  const uint32_t error = posix::PollOne(static_cast<int>(handle_), POLLOUT, timeout_ms, writable);
  return error ? SysResult::Failed(error) : SysResult::Ok();
}

SysResult Socket::SendTo(const void* data, std::size_t size, uint32_t address, uint16_t port) {
  if (Injection injection = InjectedFault(FaultKind::kSend); injection != Injection::kNone) {
    return InjectedResult(injection);
  }
  sockaddr_in to = Destination(address, port);
  ssize_t n;
  do {
    n = sendto(static_cast<int>(handle_), data, size, 0, reinterpret_cast<sockaddr*>(&to),
               sizeof(to));
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return SysResult::Ok();
  // No buffers, or no room in the neighbour table for a new address: no room now, as a full
  // send buffer.
  if (errno == ENOBUFS || errno == ENOMEM) {
    return {SysResult::Kind::kWouldBlock, static_cast<uint32_t>(errno)};
  }
  return FromErrno(errno);
}

SysResult Socket::SetSendBuffer(std::size_t bytes) {
  int size = bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(bytes);
  if (setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof(size)) == 0) {
    return SysResult::Ok();
  }
  if (setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0) {
    return SysResult::Failed(static_cast<uint32_t>(errno));
  }
  return SysResult::Ok();
}

SysResult Socket::ReceiveFrom(void* buffer, std::size_t capacity, Received* received) {
  if (Injection injection = InjectedFault(FaultKind::kReceive); injection != Injection::kNone) {
    return InjectedResult(injection);
  }
  sockaddr_in from = {};
  iovec data = {buffer, capacity};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t)) + CMSG_SPACE(sizeof(timespec))];
  msghdr message = {};
  message.msg_name = &from;
  message.msg_namelen = sizeof(from);
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  ssize_t n;
  do {
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    // MSG_TRUNC: the datagram's real length, so a longer one is known as such.
    n = recvmsg(static_cast<int>(handle_), &message, MSG_TRUNC | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return FromErrno(errno);
  received->truncated = static_cast<std::size_t>(n) > capacity;
  received->size = received->truncated ? capacity : static_cast<std::size_t>(n);
  received->net_address = from.sin_addr.s_addr;
  // Without the drop counter's message, none was dropped.
  received->counts_drops = counts_drops_;
  received->drops = 0;
  received->arrived = {};
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET) continue;
    if (c->cmsg_type == SO_RXQ_OVFL && c->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
      std::memcpy(&received->drops, CMSG_DATA(c), sizeof(uint32_t));
    } else if (c->cmsg_type == SCM_TIMESTAMPNS && c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
      timespec stamp;
      std::memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
      // The system stamps arrivals by the wall clock: their age places them on the steady one.
      timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      const auto age = std::chrono::seconds(now.tv_sec - stamp.tv_sec) +
                       std::chrono::nanoseconds(now.tv_nsec - stamp.tv_nsec);
      const auto steady = std::chrono::steady_clock::now();
      received->arrived =
          age.count() > 0
              ? steady - std::chrono::duration_cast<std::chrono::steady_clock::duration>(age)
              : steady;
    }
  }
  return SysResult::Ok();
}

void Socket::Close() {
  if (!Valid()) return;
  // Must come before close: the system reuses descriptor numbers, and a watch left behind would
  // then report on whatever is opened next under this one.
  posix::WatchDescriptor(static_cast<int>(handle_), 0);
  close(static_cast<int>(handle_));
  handle_ = kInvalid;
}

SysResult Socket::ReportSendErrors() {
  int on = 1;
  if (setsockopt(static_cast<int>(handle_), IPPROTO_IP, IP_RECVERR, &on, sizeof(on)) != 0) {
    return SysResult::Failed(static_cast<uint32_t>(errno));
  }
  return SysResult::Ok();
}

SysResult Socket::TakeSendErrors(SendError* errors, std::size_t capacity, std::size_t* count) {
  *count = 0;
  capacity = std::min(capacity, kMaxSendErrorsPerTake);
  // Every entry read counts against the bound, those without a report of ours included.
  for (std::size_t reads = 0; reads < capacity; ++reads) {
    sockaddr_in to = {};
    uint8_t data[64];
    iovec part = {data, sizeof(data)};
    alignas(cmsghdr) uint8_t control[512];
    msghdr message = {};
    message.msg_name = &to;
    message.msg_namelen = sizeof(to);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t n;
    do {
      n = recvmsg(static_cast<int>(handle_), &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return FromErrno(errno);
    }
    const bool named = message.msg_namelen >= sizeof(to) && to.sin_family == AF_INET;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
      if (c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) continue;
      sock_extended_err report;
      std::memcpy(&report, CMSG_DATA(c), sizeof(report));
      SendError& out = errors[*count];
      out.address = named ? ntohl(to.sin_addr.s_addr) : 0;
      out.error = report.ee_errno;
      const bool from_system =
          report.ee_origin == SO_EE_ORIGIN_LOCAL || report.ee_origin == SO_EE_ORIGIN_ICMP;
      out.verdict = from_system && report.ee_errno == EHOSTUNREACH
                        ? SendError::Verdict::kHostUnreachable
                    : report.ee_origin == SO_EE_ORIGIN_ICMP && report.ee_errno == ECONNREFUSED
                        ? SendError::Verdict::kPortUnreachable
                    : report.ee_origin == SO_EE_ORIGIN_LOCAL ? SendError::Verdict::kDropped
                                                             : SendError::Verdict::kOther;
      ++*count;
      break;
    }
  }
  return SysResult::Ok();
}

namespace {

bool IsLoopback(uint32_t address) {
  return (address >> 24) == 127;
}

bool NameAddress(uint32_t* address) {
  char name[256] = {};
  // A name that is cut short may come without a terminator; the zeroed last byte, kept out of the
  // call's reach, supplies it.
  if (gethostname(name, sizeof(name) - 1) != 0) return false;
  const std::string host(WithoutTrailingDots(name));
  if (host.empty()) return false;
  addrinfo hints = {};
  // Limits the results to IPv4, which makes the cast to sockaddr_in below valid. Only the first
  // result is used.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  *address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(found);
  return *address != 0;
}

bool InterfaceAddress(uint32_t* address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so this test precedes the read of the
    // family.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    const uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    if (a == 0 || IsLoopback(a)) continue;
    *address = a;
    found = true;
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

std::size_t SendingLoopCount() {
  return 1;
}

bool LocalHostAddress(uint32_t* address) {
  uint32_t named = 0;
  const bool has_name = NameAddress(&named);
  if (has_name && !IsLoopback(named)) {
    *address = named;
    return true;
  }
  if (InterfaceAddress(address)) return true;
  if (has_name) *address = named;
  return has_name;
}

}  // namespace vorad::platform
