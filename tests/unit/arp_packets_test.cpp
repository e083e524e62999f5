#include "codec/arp_packets.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vorad {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kUs = 0xC0A8010A;       // 192.168.1.10
constexpr uint32_t kPrinter = 0xC0A80114;  // 192.168.1.20
const HardwareAddress kOurHardware = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};

TEST(ArpPacketsTest, RequestIsExactlyTheseBytes) {
  const auto request = BuildArpRequest(kOurHardware, kUs, kPrinter);
  EXPECT_EQ(Bytes(request.begin(), request.end()),
            (Bytes{0x00, 0x01, 0x08, 0x00, 6,    4,    0x00, 0x01,            // Ethernet, IPv4
                   0x02, 0x00, 0x5E, 0x10, 0x20, 0x30, 192,  168,  1, 10,     // sender
                   0,    0,    0,    0,    0,    0,    192,  168,  1, 20}));  // target
}

// The reply the printer sends to our request.
Bytes Reply() {
  return Bytes{0x00, 0x01, 0x08, 0x00, 6,    4,    0x00, 0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
               192,  168,  1,    20,   0x02, 0x00, 0x5E, 0x10, 0x20, 0x30, 192,  168,  1,    10};
}

TEST(ArpPacketsTest, ReplyToUsGivesItsSender) {
  for (std::size_t padded : {28u, 46u, 60u}) {
    Bytes packet = Reply();
    packet.resize(padded, 0);  // an Ethernet pad behind the packet
    const auto reply = ReadArpReply(packet.data(), packet.size(), kUs);
    ASSERT_TRUE(reply) << padded;
    EXPECT_EQ(reply->sender, kPrinter);
    EXPECT_EQ(reply->sender_hardware, (HardwareAddress{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}));
  }
}

TEST(ArpPacketsTest, AnythingButAReplyToUsIsDropped) {
  struct Case {
    std::string what;
    std::function<void(Bytes&)> change;
  };
  const std::vector<Case> cases = {
      {"token ring hardware", [](Bytes& p) { p[1] = 6; }},
      {"another protocol", [](Bytes& p) { p[2] = 0x86, p[3] = 0xDD; }},
      {"hardware length 8", [](Bytes& p) { p[4] = 8; }},
      {"protocol length 16", [](Bytes& p) { p[5] = 16; }},
      {"a request", [](Bytes& p) { p[7] = 1; }},
      {"reverse ARP reply", [](Bytes& p) { p[7] = 4; }},
      {"opcode with a high byte", [](Bytes& p) { p[6] = 1; }},
      {"a reply to another host", [](Bytes& p) { p[27] = 11; }},
      {"sender 0.0.0.0 (a probe)", [](Bytes& p) { p[14] = p[15] = p[16] = p[17] = 0; }},
      {"our own address as sender", [](Bytes& p) { p[17] = 10; }},
  };
  for (const Case& c : cases) {
    Bytes packet = Reply();
    c.change(packet);
    EXPECT_FALSE(ReadArpReply(packet.data(), packet.size(), kUs)) << c.what;
  }
  const Bytes whole = Reply();
  for (std::size_t size = 0; size < kArpPacketSize; ++size) {
    EXPECT_FALSE(ReadArpReply(whole.data(), size, kUs)) << "cut to " << size;
  }
  EXPECT_FALSE(ReadArpReply(nullptr, 28, kUs));
  // Our own request, as the link echoes it, is no reply.
  const auto request = BuildArpRequest(kOurHardware, kUs, kPrinter);
  EXPECT_FALSE(ReadArpReply(request.data(), request.size(), kUs));
}

}  // namespace
}  // namespace vorad
