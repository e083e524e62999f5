/*
 * Checks the ICMP address mask messages that the codec writes and reads, and the payload of its
 * probe. Requests are compared with fixed bytes and fields. Replies come from Datagram, which lays
 * out a whole IPv4 datagram, sound or with one fault, for ReadMaskReply to accept or refuse.
 * Datagram relies on InternetChecksum itself, so the fixed values in the first tests are what pin
 * that function down.
 */
#include "codec/probe_packets.h"

#include <gtest/gtest.h>

#include <cstring>

#include <optional>
#include <vector>

namespace vorad {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ProbePacketsTest, ProbePayloadIsThirteenBytesWithoutZero) {
  EXPECT_EQ(kProbePayloadSize, 13u);
  EXPECT_EQ(std::string(kProbePayload, kProbePayloadSize), "Print Vorantu");
}

// The checksum follows from the other words: 0x1100 + 0x0001 + 0x0000 + 0x0A01 + 0xA8C0 = 0xC3C2,
// whose complement is 0x3C3D. The address goes out low byte first, unlike the identifier.
TEST(ProbePacketsTest, FirstRequestFromALocalAddressIsExactlyTheseBytes) {
  auto request = BuildMaskRequest(1, 0, 0xC0A8010A);  // 192.168.1.10
  EXPECT_EQ(Bytes(request.begin(), request.end()),
            (Bytes{0x11, 0x00, 0x3C, 0x3D, 0x00, 0x01, 0x00, 0x00, 0x0A, 0x01, 0xA8, 0xC0}));
}

// A message summed together with its own checksum gives 0xFFFF, whose complement is 0.
TEST(ProbePacketsTest, RequestChecksumVerifiesToZero) {
  for (uint16_t identifier : {0, 1, 0x1234, 0xFFFF}) {
    for (uint16_t sequence : {0, 7, 0xFFFE}) {
      auto request = BuildMaskRequest(identifier, sequence, 0x0A141E28);
      EXPECT_EQ(InternetChecksum(request.data(), 12), 0) << identifier << " " << sequence;
      EXPECT_EQ(request[4] << 8 | request[5], identifier);
      EXPECT_EQ(request[6] << 8 | request[7], sequence);
    }
  }
}

TEST(ProbePacketsTest, ChecksumOfOddAndEmptyBuffers) {
  const uint8_t odd[] = {0x01, 0x02, 0x03};
  // Words 0x0201 and 0x0003 as they lie in memory on a little-endian machine.
  EXPECT_EQ(InternetChecksum(odd, 3), static_cast<uint16_t>(~(0x0201 + 0x0003)));
  // A length of zero or below sums nothing, which leaves the complement of 0.
  EXPECT_EQ(InternetChecksum(odd, 0), 0xFFFF);
  EXPECT_EQ(InternetChecksum(odd, -1), 0xFFFF);
}

// An IPv4 header of `header_bytes`, then an ICMP message of `type` with a checksum that holds
// (or, with `break_checksum`, one that does not).
Bytes Datagram(uint8_t first_byte, std::size_t header_bytes, uint8_t type,
               std::size_t message_bytes = 12, bool break_checksum = false) {
  // Whatever is not set below stays zero, so the accepted cases also show that the reader does not
  // insist on a protocol or total length in the header.
  Bytes d(header_bytes + message_bytes, 0);
  d[0] = first_byte;
  if (message_bytes > 0) d[header_bytes] = type;
  if (message_bytes >= 12) {
    d[header_bytes + 4] = 0x12;
    d[header_bytes + 5] = 0x34;
    d[header_bytes + 8] = 255;
    d[header_bytes + 9] = 255;
    d[header_bytes + 10] = 252;
    // The checksum field must still be zero here. The sum is taken over words as they lie in
    // memory, so memcpy stores it without swapping bytes.
    uint16_t sum = InternetChecksum(&d[header_bytes], 12);
    if (break_checksum) sum ^= 1;
    std::memcpy(&d[header_bytes + 2], &sum, 2);
  }
  return d;
}

struct ReplyCase {
  const char* name;
  Bytes datagram;
  bool accepted;
};

void PrintTo(const ReplyCase& c, std::ostream* out) {
  *out << c.name;
}

class MaskReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(MaskReplyTest, ReadsOnlyAWholeReplyBehindTheHeader) {
  const ReplyCase& c = GetParam();
  std::optional<MaskReply> reply = ReadMaskReply(c.datagram.data(), c.datagram.size());
  ASSERT_EQ(reply.has_value(), c.accepted);
  if (reply) {
    EXPECT_EQ(reply->identifier, 0x1234);
    EXPECT_EQ(reply->mask, 0xFFFFFC00u);
  }
}

// The low half of the first byte gives the header length in 4-byte words: 0x46 means 24 bytes,
// 0x44 means 16, below the minimum of 20, and 0x4F claims 60 in a datagram of 32.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, MaskReplyTest,
    ::testing::Values(ReplyCase{"PlainHeader", Datagram(0x45, 20, 18), true},
                      ReplyCase{"HeaderWithOptions", Datagram(0x46, 24, 18), true},
                      ReplyCase{"EchoReply", Datagram(0x45, 20, 0), false},
                      ReplyCase{"MaskRequest", Datagram(0x45, 20, 17), false},
                      ReplyCase{"MessageCutShort", Datagram(0x45, 20, 18, 11), false},
                      ReplyCase{"OptionsLongerThanTheDatagram", Datagram(0x4F, 20, 18), false},
                      ReplyCase{"HeaderTooShort", Datagram(0x44, 20, 18), false},
                      ReplyCase{"NotIPv4", Datagram(0x65, 20, 18), false},
                      ReplyCase{"HeaderLengthZero", Datagram(0x40, 20, 18), false},
                      ReplyCase{"BadChecksum", Datagram(0x45, 20, 18, 12, true), false},
                      ReplyCase{"OnlyTheFirstByte", Bytes{0x45}, false},
                      ReplyCase{"Empty", Bytes{}, false}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vorad
