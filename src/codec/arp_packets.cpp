#include "codec/arp_packets.h"

#include "base/byte_buffer.h"

namespace vorad {

std::array<uint8_t, kArpPacketSize> BuildArpRequest(const HardwareAddress& sender_hardware,
                                                    uint32_t sender, uint32_t target) {
  std::array<uint8_t, kArpPacketSize> p = {};
  ByteWriter out(p.data(), p.size());
  out.BigEndian16(kArpHardwareEthernet);
  out.BigEndian16(kArpProtocolIpv4);
  out.U8(6);
  out.U8(4);
  out.BigEndian16(kArpRequest);
  out.Bytes(sender_hardware.data(), sender_hardware.size());
  out.BigEndian32(sender);
  out.Zeros(6);
  out.BigEndian32(target);
  return p;
}

std::optional<ArpReply> ReadArpReply(const uint8_t* packet, std::size_t size, uint32_t us) {
  ByteReader in(packet, size);
  uint16_t hardware = 0, protocol = 0, opcode = 0;
  uint8_t hardware_length = 0, protocol_length = 0;
  ArpReply reply;
  uint32_t target = 0;
  if (!in.BigEndian16(&hardware) || !in.BigEndian16(&protocol) || !in.U8(&hardware_length) ||
      !in.U8(&protocol_length) || !in.BigEndian16(&opcode) ||
      !in.Bytes(reply.sender_hardware.data(), reply.sender_hardware.size()) ||
      !in.BigEndian32(&reply.sender) || !in.Skip(6) || !in.BigEndian32(&target)) {
    return std::nullopt;
  }
  if (hardware != kArpHardwareEthernet || protocol != kArpProtocolIpv4 || hardware_length != 6 ||
      protocol_length != 4 || opcode != kArpReply) {
    return std::nullopt;
  }
  if (target != us || reply.sender == 0 || reply.sender == us) return std::nullopt;
  return reply;
}

}  // namespace vorad
