// The probe datagram, the ICMP address-mask request and the reading of the reply, all through the
// bounds-checked byte views.
#ifndef VORAD_CODEC_PROBE_PACKETS_H
#define VORAD_CODEC_PROBE_PACKETS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorad {

// The 13 payload bytes of the UDP probe, without a terminating zero.
constexpr char kProbePayload[] = "Print Vorantu";
constexpr std::size_t kProbePayloadSize = sizeof(kProbePayload) - 1;

constexpr uint8_t kIcmpMaskRequest = 17;
constexpr uint8_t kIcmpMaskReply = 18;
constexpr std::size_t kMaskMessageSize = 12;
constexpr std::size_t kMinimumIpHeaderSize = 20;

// The Internet checksum of the bytes: 16-bit words as they lie in memory, the result to be
// stored back the same way. 0xFFFF for a length of zero or less.
uint16_t InternetChecksum(const uint8_t* data, int length);

// Type 17, code 0, checksum, identifier and sequence in network order, and the local address
// least significant octet first.
std::array<uint8_t, kMaskMessageSize> BuildMaskRequest(uint16_t identifier, uint16_t sequence,
                                                       uint32_t local_address);

struct MaskReply {
  uint16_t identifier;  // host order
  uint16_t sequence;    // host order
  uint32_t mask;        // host order
};
// The address-mask reply in a received datagram: an IPv4 header (version 4, a header length of
// at least five words that lies within the datagram), then a whole ICMP message of type 18 whose
// checksum holds. None for anything else. Nothing outside the bytes is read.
std::optional<MaskReply> ReadMaskReply(const uint8_t* datagram, std::size_t size);

// The text of an answer as the log shows it: its bytes up to the first zero, if any.
std::string_view AnswerText(const uint8_t* data, std::size_t size);

}  // namespace vorad

#endif
