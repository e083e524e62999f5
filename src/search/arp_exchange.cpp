#include "search/arp_exchange.h"

#include "codec/arp_packets.h"

namespace vorad {

platform::SysResult SendArpRequest(platform::ArpSocket& socket, uint32_t address) {
  const platform::AttachedNetwork& network = socket.Network();
  const auto packet = BuildArpRequest(network.hardware, network.address, address);
  return socket.Broadcast(packet.data(), packet.size());
}

platform::SysResult TakeArpReplies(platform::ArpSocket& socket, uint32_t* answered,
                                   std::size_t capacity, std::size_t* count) {
  *count = 0;
  for (std::size_t packets = 0; packets < kMaxArpPacketsPerTake && *count < capacity; ++packets) {
    uint8_t packet[64];
    std::size_t size = 0;
    const platform::SysResult r = socket.Receive(packet, sizeof(packet), &size);
    if (r.would_block()) break;
    if (!r.ok()) return r;
    const auto reply = ReadArpReply(packet, size, socket.Network().address);
    if (reply) answered[(*count)++] = reply->sender;
  }
  return platform::SysResult::Ok();
}

}  // namespace vorad
