// Prints the attached networks as the Windows build sees them, one "A.B.C.D/P" line each, and
// whether an ARP socket and send-error reports are to be had.
#include <cstdio>

#include "platform/link.h"
#include "platform/sockets.h"

int main() {
  for (const vorad::platform::AttachedNetwork& n : vorad::platform::AttachedNetworks()) {
    std::printf("network %u.%u.%u.%u/%u index %u arp %d\n", n.address >> 24, n.address >> 16 & 255,
                n.address >> 8 & 255, n.address & 255, n.prefix, n.interface_index, n.arp ? 1 : 0);
  }
  vorad::platform::SysResult result;
  vorad::platform::AttachedNetwork any;
  any.arp = any.has_hardware = true;
  any.interface_index = 1;
  const bool arp = vorad::platform::ArpSocket::Open(any, &result).Valid();
  std::printf("arp socket %d\n", arp ? 1 : 0);
  const vorad::platform::NeighbourTable table = vorad::platform::ReadNeighbourTable();
  std::printf("neighbour table %d %d\n", table.limit_known ? 1 : 0, table.use_known ? 1 : 0);
  return 0;
}
