// The Linux probe socket's report of the datagrams that the system dropped for a full receive
// buffer, over loopback: each datagram carries the count of those dropped before it arrived,
// and its arrival time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/sockets.h"

namespace vorad::platform {
namespace {

uint16_t PortOf(int fd) {
  sockaddr_in address = {};
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

TEST(ProbeSocketTest, DatagramsCarryTheCountOfThoseDroppedBeforeThem) {
  SysResult opened;
  Socket probe = Socket::OpenUdp(&opened);
  ASSERT_TRUE(probe.Valid());
  const int peer = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(peer, 0);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
  // The probe socket's first send gives it its port.
  ASSERT_TRUE(probe.SendTo("x", 1, INADDR_LOOPBACK, PortOf(peer)).ok());
  const int fd = static_cast<int>(probe.Handle());
  const int tiny = 1;  // the system's least: room for a few datagrams
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof(tiny)), 0);
  sockaddr_in to = at;
  to.sin_port = htons(PortOf(fd));
  const auto before = std::chrono::steady_clock::now();
  char payload[200] = {};
  constexpr int kSent = 300;
  for (int i = 0; i < kSent; ++i) {
    ASSERT_EQ(
        sendto(peer, payload, sizeof(payload), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
        static_cast<ssize_t>(sizeof(payload)));
  }
  auto read_all = [&](Socket::Received* last) {
    int n = 0;
    uint8_t buffer[512];
    for (Socket::Received received; probe.ReceiveFrom(buffer, sizeof(buffer), &received).ok();) {
      EXPECT_TRUE(received.counts_drops);
      EXPECT_GE(received.arrived, before);
      EXPECT_LE(received.arrived, std::chrono::steady_clock::now());
      *last = received;
      ++n;
    }
    return n;
  };
  Socket::Received last;
  const int kept = read_all(&last);
  ASSERT_GT(kept, 0);
  ASSERT_LT(kept, kSent) << "the receive buffer held every datagram";
  EXPECT_EQ(last.drops, 0u) << "none was dropped before the buffer filled";
  // The next datagram tells how many were dropped.
  ASSERT_EQ(sendto(peer, payload, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 1);
  ASSERT_EQ(read_all(&last), 1);
  EXPECT_EQ(last.drops, static_cast<uint32_t>(kSent - kept));
  close(peer);
}

}  // namespace
}  // namespace vorad::platform
