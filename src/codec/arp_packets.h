// The ARP request for an IPv4 address over Ethernet, and the reading of a reply, as a packet
// socket of the datagram kind carries them (without the Ethernet header).
#ifndef VORAD_CODEC_ARP_PACKETS_H
#define VORAD_CODEC_ARP_PACKETS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorad {

using HardwareAddress = std::array<uint8_t, 6>;

constexpr std::size_t kArpPacketSize = 28;
constexpr uint16_t kArpHardwareEthernet = 1;
constexpr uint16_t kArpProtocolIpv4 = 0x0800;
constexpr uint16_t kArpRequest = 1;
constexpr uint16_t kArpReply = 2;

// Who has `target` (host order)? Tell `sender` at `sender_hardware`. The target's hardware
// address is left zero.
std::array<uint8_t, kArpPacketSize> BuildArpRequest(const HardwareAddress& sender_hardware,
                                                    uint32_t sender, uint32_t target);

struct ArpReply {
  uint32_t sender = 0;  // the address that answered, host order
  HardwareAddress sender_hardware = {};
};
// The reply in a received packet: Ethernet hardware, IPv4 protocol, lengths 6 and 4, opcode
// reply, a target address equal to `us` (host order) and a sender address that is neither 0
// nor `us`. Bytes after the 28 of the packet (an Ethernet pad) are ignored. None for anything
// else; nothing outside the bytes is read.
std::optional<ArpReply> ReadArpReply(const uint8_t* packet, std::size_t size, uint32_t us);

}  // namespace vorad

#endif
