/*
 * Builds ICMP address-mask requests and extracts the identifier and mask from raw IPv4 datagrams,
 * both sides handling the identifier high byte first.
 */
#include "search/probe_packets.h"

#include <cstring>

namespace vorad {

// Sums words in the machine's own byte order, so callers must store the result unswapped.
uint16_t InternetChecksum(const uint8_t* data, int length) {
  if (length <= 0) return 0xFFFF;
  uint32_t sum = 0;
  int i = 0;
  for (; i + 1 < length; i += 2) {
    uint16_t word;
    std::memcpy(&word, data + i, 2);
    sum += word;
  }
  if (i < length) {
    const uint8_t last[2] = {data[i], 0};
    uint16_t word;
    std::memcpy(&word, last, 2);
    sum += word;
  }
  // The first fold can carry again, hence the second: 0x1FFFF becomes 0x10000, then 0x10001, whose
  // low half is inverted to 0xFFFE.
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<uint16_t>(~sum);
}

std::array<uint8_t, kMaskMessageSize> BuildMaskRequest(uint16_t identifier, uint16_t sequence,
                                                       uint32_t local_address) {
  std::array<uint8_t, kMaskMessageSize> m = {kIcmpMaskRequest, 0, 0, 0};
  m[4] = static_cast<uint8_t>(identifier >> 8);
  m[5] = static_cast<uint8_t>(identifier);
  m[6] = static_cast<uint8_t>(sequence >> 8);
  m[7] = static_cast<uint8_t>(sequence);
  for (int i = 0; i < 4; ++i) m[8 + i] = static_cast<uint8_t>(local_address >> (8 * i));
  // The checksum field must still be zero while it is summed.
  uint16_t checksum = InternetChecksum(m.data(), static_cast<int>(m.size()));
  std::memcpy(&m[2], &checksum, 2);
  return m;
}

std::optional<MaskReply> ReadMaskReply(const uint8_t* datagram, std::size_t size) {
  if (size < 1 || (datagram[0] >> 4) != 4) return std::nullopt;
  // The low nibble counts 32-bit words: 5 means 20 bytes.
  const std::size_t header = std::size_t{datagram[0] & 0x0Fu} * 4;
  // Bounds every read through m below.
  if (header < 20 || size < header + kMaskMessageSize) return std::nullopt;
  const uint8_t* m = datagram + header;
  if (m[0] != kIcmpMaskReply) return std::nullopt;
  MaskReply reply;
  reply.identifier = static_cast<uint16_t>(m[4] << 8 | m[5]);
  reply.mask = uint32_t{m[8]} << 24 | uint32_t{m[9]} << 16 | uint32_t{m[10]} << 8 | m[11];
  return reply;
}

}  // namespace vorad
