#include "platform/link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "platform/fault_injection.h"
#include "platform/posix/internal.h"

namespace vorad::platform {

namespace {

uint8_t PrefixOf(uint32_t mask) {
  uint8_t prefix = 0;
  while (prefix < 32 && (mask & (0x80000000u >> prefix))) ++prefix;
  return prefix;
}

struct LinkLayer {
  uint32_t index = 0;
  bool ethernet = false;
  std::array<uint8_t, 6> hardware = {};
};

}  // namespace

std::vector<AttachedNetwork> AttachedNetworks() {
  std::vector<AttachedNetwork> networks;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return networks;
  // Freed on every path: the map and the vector below may throw for want of memory.
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(list, freeifaddrs);
  std::map<std::string, LinkLayer> links;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || !i->ifa_name || i->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
    LinkLayer& link = links[i->ifa_name];
    link.index = static_cast<uint32_t>(ll->sll_ifindex);
    link.ethernet = ll->sll_hatype == ARPHRD_ETHER && ll->sll_halen == 6;
    if (link.ethernet) std::memcpy(link.hardware.data(), ll->sll_addr, 6);
  }
  for (ifaddrs* i = list; i && networks.size() < kMaxAttachedNetworks; i = i->ifa_next) {
    if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    AttachedNetwork n;
    n.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    n.prefix =
        PrefixOf(ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr));
    if (n.address == 0) continue;
    const auto link = links.find(i->ifa_name ? i->ifa_name : "");
    if (link != links.end()) {
      n.interface_index = link->second.index;
      n.has_hardware = link->second.ethernet;
      n.hardware = link->second.hardware;
    } else if (i->ifa_name) {
      n.interface_index = if_nametoindex(i->ifa_name);
    }
    n.arp = n.has_hardware && n.interface_index != 0 && (i->ifa_flags & IFF_BROADCAST) &&
            !(i->ifa_flags & (IFF_NOARP | IFF_POINTOPOINT));
    networks.push_back(n);
  }
  return networks;
}

ArpSocket& ArpSocket::operator=(ArpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    network_ = other.network_;
    other.handle_ = kInvalid;
  }
  return *this;
}

ArpSocket ArpSocket::Open(const AttachedNetwork& network, SysResult* result) {
  *result = SysResult::Ok();
  ArpSocket s;
  if (!network.arp || !network.has_hardware || network.interface_index == 0) {
    *result = SysResult::Failed(EOPNOTSUPP);
    return s;
  }
  if (Injection injection = InjectedFault(FaultKind::kSocket); injection != Injection::kNone) {
    *result = InjectedResult(injection);
    return s;
  }
  const int d = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ARP));
  if (d < 0) {
    *result = SysResult::Failed(static_cast<uint32_t>(errno));
    return s;
  }
  sockaddr_ll here = {};
  here.sll_family = AF_PACKET;
  here.sll_protocol = htons(ETH_P_ARP);
  here.sll_ifindex = static_cast<int>(network.interface_index);
  if (bind(d, reinterpret_cast<sockaddr*>(&here), sizeof(here)) != 0) {
    *result = SysResult::Failed(static_cast<uint32_t>(errno));
    close(d);
    return s;
  }
  s.handle_ = d;
  s.network_ = network;
  return s;
}

SysResult ArpSocket::NotifyReadsTo(uint32_t message) {
  if (!Valid()) return SysResult::Failed(EBADF);
  return posix::WatchDescriptor(static_cast<int>(handle_), message) ? SysResult::Ok()
                                                                    : SysResult::Failed(ESHUTDOWN);
}

SysResult ArpSocket::WaitReadable(uint32_t timeout_ms, bool* readable) {
  *readable = false;
  if (!Valid()) return SysResult::Failed(EBADF);
  const uint32_t error = posix::PollOne(static_cast<int>(handle_), POLLIN, timeout_ms, readable);
  return error ? SysResult::Failed(error) : SysResult::Ok();
}

SysResult ArpSocket::Broadcast(const void* packet, std::size_t size) {
  if (!Valid()) return SysResult::Failed(EBADF);
  if (Injection injection = InjectedFault(FaultKind::kSend); injection != Injection::kNone) {
    return InjectedResult(injection);
  }
  sockaddr_ll to = {};
  to.sll_family = AF_PACKET;
  to.sll_protocol = htons(ETH_P_ARP);
  to.sll_ifindex = static_cast<int>(network_.interface_index);
  to.sll_halen = 6;
  std::memset(to.sll_addr, 0xFF, 6);
  ssize_t n;
  do {
    n = sendto(static_cast<int>(handle_), packet, size, 0, reinterpret_cast<sockaddr*>(&to),
               sizeof(to));
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return SysResult::Ok();
  switch (errno) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return {SysResult::Kind::kWouldBlock, static_cast<uint32_t>(errno)};
    case ENOBUFS:
    case ENOMEM:
      return {SysResult::Kind::kTransient, static_cast<uint32_t>(errno)};
    default:
      return SysResult::Failed(static_cast<uint32_t>(errno));
  }
}

SysResult ArpSocket::Receive(void* buffer, std::size_t capacity, std::size_t* size) {
  *size = 0;
  if (!Valid()) return SysResult::Failed(EBADF);
  if (Injection injection = InjectedFault(FaultKind::kReceive); injection != Injection::kNone) {
    return InjectedResult(injection);
  }
  // The host's own packets are skipped, at most this many per call.
  for (int skipped = 0; skipped < 64; ++skipped) {
    sockaddr_ll from = {};
    socklen_t length = sizeof(from);
    ssize_t n;
    do {
      n = recvfrom(static_cast<int>(handle_), buffer, capacity, MSG_DONTWAIT,
                   reinterpret_cast<sockaddr*>(&from), &length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return {SysResult::Kind::kWouldBlock, static_cast<uint32_t>(errno)};
      }
      return SysResult::Failed(static_cast<uint32_t>(errno));
    }
    if (from.sll_pkttype == PACKET_OUTGOING) continue;
    *size = static_cast<std::size_t>(n) < capacity ? static_cast<std::size_t>(n) : capacity;
    return SysResult::Ok();
  }
  return {SysResult::Kind::kWouldBlock, EAGAIN};
}

void ArpSocket::Close() {
  if (!Valid()) return;
  posix::WatchDescriptor(static_cast<int>(handle_), 0);
  close(static_cast<int>(handle_));
  handle_ = kInvalid;
}

namespace {

// A decimal number from the start of a small file; false when unreadable or not one.
bool ReadNumberFile(const char* path, std::size_t* value) {
  const int d = open(path, O_RDONLY | O_CLOEXEC);
  if (d < 0) return false;
  char text[32] = {};
  const ssize_t n = read(d, text, sizeof(text) - 1);
  close(d);
  if (n <= 0) return false;
  std::size_t v = 0;
  ssize_t i = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (v > (static_cast<std::size_t>(-1) - 9) / 10) return false;
    v = v * 10 + static_cast<std::size_t>(text[i] - '0');
  }
  if (i == 0) return false;
  *value = v;
  return true;
}

// The dump of IPv4 neighbours, read until its end, a failure or one of the bounds.
constexpr std::size_t kMaxNeighbourMessages = 4u << 20;
constexpr int kDumpReplyTimeoutMs = 1000;

// Reads one netlink dump of `type` asked with `body` to its end: `take` sees every message of
// it. False on a failure, a bound, or a dump the system ended early.
template <typename Body, typename Take>
bool Dump(uint16_t type, const Body& body, Take take) {
  const int d = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (d < 0) return false;
  timeval wait = {kDumpReplyTimeoutMs / 1000, (kDumpReplyTimeoutMs % 1000) * 1000};
  setsockopt(d, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  struct {
    nlmsghdr header;
    Body body;
  } request = {};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.body = body;
  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  if (sendto(d, &request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof(kernel)) < 0) {
    close(d);
    return false;
  }
  constexpr std::size_t kBufferSize = 32768;
  const std::unique_ptr<uint8_t[]> owned(new (std::nothrow) uint8_t[kBufferSize]);
  if (!owned) {
    close(d);
    return false;
  }
  uint8_t* const buffer = owned.get();
  std::size_t messages = 0;
  bool done = false, failed = false;
  while (!done && !failed && messages < kMaxNeighbourMessages) {
    ssize_t n;
    do {
      n = recv(d, buffer, kBufferSize, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      failed = true;
      break;
    }
    const std::size_t size = static_cast<std::size_t>(n);
    std::size_t offset = 0;
    while (!done && !failed && offset + sizeof(nlmsghdr) <= size) {
      nlmsghdr h;
      std::memcpy(&h, buffer + offset, sizeof(h));
      if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > size - offset) {
        failed = true;
        break;
      }
      const std::size_t at = offset;
      offset += NLMSG_ALIGN(h.nlmsg_len);
      ++messages;
      if (h.nlmsg_seq != request.header.nlmsg_seq) continue;
      if (h.nlmsg_type == NLMSG_DONE) {
        done = true;
      } else if (h.nlmsg_type == NLMSG_ERROR) {
        failed = true;
      } else {
        take(h, buffer + at + NLMSG_HDRLEN, h.nlmsg_len - NLMSG_HDRLEN);
      }
    }
  }
  close(d);
  return done;
}

bool CountNeighbours(std::size_t* in_use) {
  ndmsg body = {};
  body.ndm_family = AF_INET;
  std::size_t count = 0;
  const bool read =
      Dump(RTM_GETNEIGH, body, [&](const nlmsghdr& h, const uint8_t* data, std::size_t size) {
        if (h.nlmsg_type != RTM_NEWNEIGH || size < sizeof(ndmsg)) return;
        ndmsg entry;
        std::memcpy(&entry, data, sizeof(entry));
        // What the system never collects does not count against its limit.
        if (entry.ndm_family == AF_INET && !(entry.ndm_state & NUD_PERMANENT) &&
            !(entry.ndm_flags & NTF_EXT_LEARNED)) {
          ++count;
        }
      });
  if (!read) return false;
  *in_use = count;
  return true;
}

}  // namespace

NeighbourTable ReadNeighbourTable() {
  NeighbourTable table;
  table.limit_known = ReadNumberFile("/proc/sys/net/ipv4/neigh/default/gc_thresh3", &table.limit);
  table.use_known = CountNeighbours(&table.in_use);
  return table;
}

bool ReadRoutes(std::vector<Route>* routes) {
  routes->clear();
  rtmsg body = {};
  body.rtm_family = AF_INET;
  bool full = false;
  const bool read =
      Dump(RTM_GETROUTE, body, [&](const nlmsghdr& h, const uint8_t* data, std::size_t size) {
        if (h.nlmsg_type != RTM_NEWROUTE || size < sizeof(rtmsg)) return;
        rtmsg r;
        std::memcpy(&r, data, sizeof(r));
        if (r.rtm_family != AF_INET || r.rtm_dst_len > 32) return;
        uint32_t table = r.rtm_table, destination = 0, index = 0;
        bool gateway = false;
        for (std::size_t at = NLMSG_ALIGN(sizeof(rtmsg)); at + sizeof(rtattr) <= size;) {
          rtattr a;
          std::memcpy(&a, data + at, sizeof(a));
          if (a.rta_len < sizeof(rtattr) || a.rta_len > size - at) break;
          const uint8_t* value = data + at + RTA_LENGTH(0);
          const std::size_t length = a.rta_len - RTA_LENGTH(0);
          if (length >= 4) {
            uint32_t word;
            std::memcpy(&word, value, sizeof(word));
            if (a.rta_type == RTA_DST) destination = ntohl(word);
            if (a.rta_type == RTA_OIF) index = word;
            if (a.rta_type == RTA_TABLE) table = word;
            if (a.rta_type == RTA_GATEWAY || a.rta_type == RTA_MULTIPATH) gateway = true;
          }
          at += RTA_ALIGN(a.rta_len);
        }
        if (table != RT_TABLE_MAIN && table != RT_TABLE_LOCAL) return;
        Route route;
        route.prefix = r.rtm_dst_len;
        route.network = destination & (route.prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - route.prefix));
        route.interface_index = index;
        route.local_table = table == RT_TABLE_LOCAL;
        switch (r.rtm_type) {
          case RTN_LOCAL:
            route.kind = Route::Kind::kLocal;
            break;
          case RTN_UNICAST:
            route.kind = gateway ? Route::Kind::kGateway : Route::Kind::kLink;
            break;
          case RTN_BROADCAST:
          case RTN_MULTICAST:
            route.kind = Route::Kind::kLink;
            break;
          default:
            route.kind = Route::Kind::kUnreachable;
            break;
        }
        if (routes->size() >= kMaxRoutes) {
          full = true;
          return;
        }
        routes->push_back(route);
      });
  return read && !full;
}

}  // namespace vorad::platform
