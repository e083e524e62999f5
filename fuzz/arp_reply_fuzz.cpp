// A packet as the ARP socket delivers it, read as a reply to us: the first four input bytes are
// our address, the rest the packet.
#include <cstring>
#include <optional>

#include "codec/arp_packets.h"
#include "fuzz_check.h"

namespace {

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  vorad::fuzz::InputCursor input(data, size);
  const uint32_t us = input.U32();
  const uint8_t* packet = input.Rest();
  const std::size_t length = input.Remaining();
  const std::optional<vorad::ArpReply> reply = vorad::ReadArpReply(packet, length, us);

  const bool holds_reply = length >= vorad::kArpPacketSize && packet[0] == 0 && packet[1] == 1 &&
                           packet[2] == 0x08 && packet[3] == 0 && packet[4] == 6 &&
                           packet[5] == 4 && packet[6] == 0 && packet[7] == 2 &&
                           BigEndian32(packet + 24) == us && BigEndian32(packet + 14) != 0 &&
                           BigEndian32(packet + 14) != us;
  FUZZ_CHECK(reply.has_value() == holds_reply, "a reply is read exactly when there is one to us");
  if (!reply) return 0;
  FUZZ_CHECK(reply->sender == BigEndian32(packet + 14), "the sender is the packet's");
  FUZZ_CHECK(std::memcmp(reply->sender_hardware.data(), packet + 8, 6) == 0,
             "the sender's hardware address is the packet's");

  // A request for the sender, built from us, is never read as a reply.
  const auto request = vorad::BuildArpRequest(reply->sender_hardware, us, reply->sender);
  FUZZ_CHECK(!vorad::ReadArpReply(request.data(), request.size(), us), "a request is no reply");
  return 0;
}
