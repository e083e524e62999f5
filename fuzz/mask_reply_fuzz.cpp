// An ICMP datagram as the raw socket delivers it (IPv4 header, then the ICMP message), read as an
// address-mask reply, and the mask that the search would take from it for the sender's network.
#include <cstring>
#include <optional>

#include "codec/probe_packets.h"
#include "fuzz_check.h"
#include "session/sweep_bounds.h"

namespace {

// The shortest mask that a network of this address's class may have; 0 for classes D and E.
uint32_t ClassMask(uint32_t address) {
  if ((address & 0x80000000u) == 0) return 0xFF000000u;
  if ((address & 0xC0000000u) == 0x80000000u) return 0xFFFF0000u;
  if ((address & 0xE0000000u) == 0xC0000000u) return 0xFFFFFF00u;
  return 0;
}

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::optional<vorad::MaskReply> reply = vorad::ReadMaskReply(data, size);

  // A reply is read exactly when the datagram holds one: version 4, a header of at least five
  // words, twelve ICMP bytes behind it, type 18 and a checksum that holds.
  const std::size_t header = size ? std::size_t{data[0] & 0x0Fu} * 4 : 0;
  const bool holds_reply = size && (data[0] >> 4) == 4 && header >= 20 && header + 12 <= size &&
                           data[header] == vorad::kIcmpMaskReply &&
                           vorad::InternetChecksum(data + header, 12) == 0;
  FUZZ_CHECK(reply.has_value() == holds_reply, "a reply is read exactly when there is one");
  if (!reply) return 0;
  FUZZ_CHECK(reply->identifier == (data[header + 4] << 8 | data[header + 5]),
             "the identifier is the message's");
  FUZZ_CHECK(reply->mask == BigEndian32(data + header + 8), "the mask is the message's");

  // The sender's address stands in the IPv4 header; the network searched is the sender's.
  const uint32_t network = BigEndian32(data + 12);
  const uint32_t learnt = vorad::UsableLearnedMask(network, reply->mask);
  const uint32_t class_mask = ClassMask(network);
  FUZZ_CHECK(learnt == reply->mask || learnt == vorad::kDefaultMask,
             "a learnt mask is the reply's or the default");
  FUZZ_CHECK(vorad::fuzz::Contiguous(learnt), "a learnt mask is contiguous");
  FUZZ_CHECK(learnt <= 0xFFFFFFFCu, "a learnt mask leaves at least two host bits");
  // The default stands for any mask that cannot be used; every other mask must be usable.
  if (learnt == reply->mask && learnt != vorad::kDefaultMask) {
    FUZZ_CHECK(class_mask != 0, "no mask is learnt for a class D or E network");
    FUZZ_CHECK((learnt & class_mask) == class_mask, "a learnt mask is not shorter than the class");
    FUZZ_CHECK((network & learnt) != 0, "the network's address is not 0");
  }
  return 0;
}
