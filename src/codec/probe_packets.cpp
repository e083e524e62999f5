/*
 * Builds the ICMP address-mask request and picks the mask out of a received reply. Both directions
 * share one checksum routine: the builder runs it over a message whose checksum field is still
 * zero and stores the result, while the reader runs it over the whole message and expects zero.
 * AnswerText stands apart and only trims an answer for display.
 */
#include "codec/probe_packets.h"

#include <cstring>

#include "base/byte_buffer.h"

namespace vorad {

uint16_t InternetChecksum(const uint8_t* data, int length) {
  if (length <= 0) return 0xFFFF;
  uint32_t sum = 0;
  int i = 0;
  for (; i + 1 < length; i += 2) {
    uint16_t word;
    std::memcpy(&word, data + i, 2);
    sum += word;
  }
  // An odd last byte is padded with a zero behind it in memory, which keeps the sum right on
  // either byte order.
  if (i < length) {
    const uint8_t last[2] = {data[i], 0};
    uint16_t word;
    std::memcpy(&word, last, 2);
    sum += word;
  }
  // Folds the carries back in. The first fold can itself carry, hence the second: 0x1FFFF becomes
  // 0x10000, then 0x10001, whose low half 0x0001 is inverted to 0xFFFE.
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<uint16_t>(~sum);
}

std::array<uint8_t, kMaskMessageSize> BuildMaskRequest(uint16_t identifier, uint16_t sequence,
                                                       uint32_t local_address) {
  std::array<uint8_t, kMaskMessageSize> m = {};
  ByteWriter out(m.data(), m.size());
  out.U8(kIcmpMaskRequest);
  out.U8(0);
  out.BigEndian16(0);  // the checksum, filled in below
  out.BigEndian16(identifier);
  out.BigEndian16(sequence);
  out.LittleEndian32(local_address);
  const uint16_t checksum = InternetChecksum(m.data(), static_cast<int>(m.size()));
  // Copied as it lies in memory, since the words were summed that way; BigEndian16 would swap its
  // bytes on a little-endian host.
  std::memcpy(&m[2], &checksum, 2);
  return m;
}

std::optional<MaskReply> ReadMaskReply(const uint8_t* datagram, std::size_t size) {
  ByteReader in(datagram, size);
  uint8_t version_and_length = 0;
  if (!in.U8(&version_and_length) || (version_and_length >> 4) != 4) return std::nullopt;
  // The low four bits count 4-byte words: 0x45 gives 5 * 4 = 20 bytes.
  const std::size_t header = std::size_t{version_and_length & 0x0Fu} * 4;
  if (header < kMinimumIpHeaderSize || !in.Seek(header)) return std::nullopt;
  if (in.Remaining() < kMaskMessageSize) return std::nullopt;
  const uint8_t* message = datagram + header;
  // A message whose checksum holds sums, checksum included, to zero.
  if (InternetChecksum(message, static_cast<int>(kMaskMessageSize)) != 0) return std::nullopt;
  uint8_t type = 0, code = 0;
  uint16_t checksum = 0;
  MaskReply reply = {};
  if (!in.U8(&type) || !in.U8(&code) || !in.BigEndian16(&checksum) ||
      !in.BigEndian16(&reply.identifier) || !in.BigEndian16(&reply.sequence) ||
      !in.BigEndian32(&reply.mask)) {
    return std::nullopt;
  }
  if (type != kIcmpMaskReply) return std::nullopt;
  return reply;
}

std::string_view AnswerText(const uint8_t* data, std::size_t size) {
  ByteReader in(data, size);
  std::string_view text = in.Rest();
  const std::size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

}  // namespace vorad
