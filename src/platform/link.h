// The host's attached IPv4 networks, link-layer address resolution of its own (ARP over a packet
// socket, where the process may open one) and what the system's neighbour table holds.
#ifndef VORAD_PLATFORM_LINK_H
#define VORAD_PLATFORM_LINK_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/result.h"

namespace vorad::platform {

struct AttachedNetwork {
  uint32_t address = 0;                  // the interface's own address, host order
  uint8_t prefix = 0;                    // the network's prefix length, 0 to 32
  uint32_t interface_index = 0;          // 0 where the system does not tell
  std::array<uint8_t, 6> hardware = {};  // the interface's Ethernet address
  bool has_hardware = false;             // a 6-byte hardware address is known
  bool arp = false;  // a broadcast link that resolves by ARP (not point-to-point, not NOARP)

  uint32_t Mask() const { return prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix); }
  bool Holds(uint32_t target) const { return (target & Mask()) == (address & Mask()); }
};

constexpr std::size_t kMaxAttachedNetworks = 64;

// The IPv4 networks of the interfaces that are up and not loopback, at most
// kMaxAttachedNetworks, in the order the system lists them. Linux: every address of every such
// interface. Windows: the interface list of Windows Sockets 2 where the system has it, without
// index or hardware address (so never `arp`); none where it lacks it.
std::vector<AttachedNetwork> AttachedNetworks();

// One interface's ARP packets, sent to the link's broadcast address and received as they come.
// Linux only, and only where the process may open a packet socket; elsewhere Open gives an
// invalid socket.
class ArpSocket {
 public:
  // Invalid (the reason in *result) without the right to packet sockets, or for a network that
  // is not `arp` or has no index or hardware address.
  static ArpSocket Open(const AttachedNetwork& network, SysResult* result);

  ArpSocket() = default;
  ArpSocket(ArpSocket&& other) noexcept { *this = static_cast<ArpSocket&&>(other); }
  ArpSocket& operator=(ArpSocket&& other) noexcept;
  ArpSocket(const ArpSocket&) = delete;
  ArpSocket& operator=(const ArpSocket&) = delete;
  ~ArpSocket() { Close(); }

  bool Valid() const { return handle_ != kInvalid; }
  // What socket notifications carry as wparam; on Linux a descriptor that poll can wait on.
  uintptr_t Handle() const { return static_cast<uintptr_t>(handle_); }
  const AttachedNetwork& Network() const { return network_; }

  // Posts `message` to the message window (wparam the socket) whenever a packet waits.
  SysResult NotifyReadsTo(uint32_t message);
  // Waits at most `timeout_ms` until a packet waits; *readable tells whether one does.
  SysResult WaitReadable(uint32_t timeout_ms, bool* readable);
  // Broadcasts one ARP packet (without Ethernet header) on the interface. kWouldBlock or
  // kTransient when the system has no room for it now.
  SysResult Broadcast(const void* packet, std::size_t size);
  // Receives one packet that came in on the interface without waiting: kWouldBlock when none
  // waits. `*size` is at most `capacity` (the rest of a longer packet is dropped). Packets the
  // host sent itself are skipped.
  SysResult Receive(void* buffer, std::size_t capacity, std::size_t* size);

  // Also ends the socket's notifications.
  void Close();

 private:
  static constexpr intptr_t kInvalid = -1;
  intptr_t handle_ = kInvalid;
  AttachedNetwork network_;
};

// The system's neighbour table: its hard limit and the IPv4 entries counted against it.
struct NeighbourTable {
  bool limit_known = false;
  std::size_t limit = 0;  // the entries beyond which a new address is refused
  bool use_known = false;
  std::size_t in_use = 0;  // the entries that count against the limit, as this host sees them
};
// Linux: the limit is net.ipv4.neigh.default.gc_thresh3, which the system has for the whole
// machine and shows only in the initial network namespace (unknown in others). The use is the
// count of the IPv4 entries of the network namespace's own dump that the system may collect (not
// permanent, not learnt from outside); entries of other namespaces count against the same limit
// unseen. Windows: both unknown. Every read is bounded.
NeighbourTable ReadNeighbourTable();

// A route of the system's IPv4 tables, as far as it tells how a datagram to its network leaves.
struct Route {
  uint32_t network = 0;  // host order
  uint8_t prefix = 0;
  enum class Kind : uint8_t {
    kLocal,        // addresses the host holds
    kLink,         // on an attached link, without a router
    kGateway,      // through a router
    kUnreachable,  // refused, dropped or thrown away
  };
  Kind kind = Kind::kLink;
  uint32_t interface_index = 0;  // the interface it leaves by, 0 where not told
  bool local_table = false;      // from the table of local addresses, looked up first
};
constexpr std::size_t kMaxRoutes = 4096;
// Linux: the routes of the main table and of the table of local addresses (policy rules beyond
// those two are not followed), from one bounded dump; false when it cannot be read or holds more
// than kMaxRoutes. Windows: false.
bool ReadRoutes(std::vector<Route>* routes);

}  // namespace vorad::platform

#endif
