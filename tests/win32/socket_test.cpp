// The Windows sockets and lookups of the platform layer on loopback, in a network namespace of
// the test's own (wine-netns-run): datagrams, notifications, transient faults through the seam,
// the local host's address and asynchronous lookups answered by the namespace's hosts file.
#include <windows.h>
#include <winsock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/fault_injection.h"
#include "platform/host_lookup.h"
#include "platform/message_window.h"
#include "platform/sockets.h"
#include "platform/system.h"

namespace vorad::platform {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kReadMessage = 0x8301, kLookupMessage = 0x8302;

// What the message procedure saw: read notifications and lookup completions.
struct Seen {
  std::mutex mutex;
  std::vector<uintptr_t> reads;
  std::vector<std::pair<uintptr_t, intptr_t>> lookups;
  Event read;
  Event looked_up;
};

intptr_t Procedure(void* context, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  Seen& seen = *static_cast<Seen*>(context);
  std::lock_guard<std::mutex> lock(seen.mutex);
  if (message == kReadMessage) {
    seen.reads.push_back(wparam);
    seen.read.Set();
  } else if (message == kLookupMessage) {
    seen.lookups.emplace_back(wparam, lparam);
    seen.looked_up.Set();
  } else {
    return DefaultWindowProcedure(message, wparam, lparam);
  }
  return 0;
}

// A plain socket of the test's own on loopback, blocking, with a receive timeout.
class Peer {
 public:
  Peer() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in here = {};
    here.sin_family = AF_INET;
    here.sin_addr.s_addr = htonl(kLoopback);
    bind(socket_, reinterpret_cast<sockaddr*>(&here), sizeof(here));
    int length = sizeof(here);
    getsockname(socket_, reinterpret_cast<sockaddr*>(&here), &length);
    port_ = ntohs(here.sin_port);
    DWORD timeout = 2000;
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof(timeout));
  }
  ~Peer() { closesocket(socket_); }
  uint16_t port() const { return port_; }
  // The next datagram's bytes and where it came from; empty when none came in time.
  std::string Receive(sockaddr_in* from = nullptr) {
    char buffer[2048];
    sockaddr_in source = {};
    int length = sizeof(source);
    int n =
        recvfrom(socket_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&source), &length);
    if (from) *from = source;
    return n > 0 ? std::string(buffer, n) : std::string();
  }
  void SendTo(const sockaddr_in& to, const std::string& bytes) {
    sendto(socket_, bytes.data(), static_cast<int>(bytes.size()), 0,
           reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  uint16_t port_ = 0;
};

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartSocketLibrary());
    ASSERT_TRUE(StartMessageWindow(Procedure, &seen_, nullptr));
    SysResult result;
    socket_ = Socket::OpenUdp(&result);
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(socket_.Valid());
    ASSERT_TRUE(socket_.NotifyReadsTo(kReadMessage).ok());
  }
  void TearDown() override {
    DisarmFaults();
    socket_.Close();
    StopMessageWindow(10000);
    CleanupSocketLibrary();
  }
  // Sends one datagram to the peer and has the peer answer `answer` to where it came from.
  void Exchange(Peer& peer, const std::string& answer) {
    ASSERT_TRUE(socket_.SendTo("probe", 5, kLoopback, peer.port()).ok());
    sockaddr_in from;
    ASSERT_EQ(peer.Receive(&from), "probe");
    peer.SendTo(from, answer);
  }
  Seen seen_;
  Socket socket_;
};

TEST_F(SocketTest, ReadableSocketIsNotifiedAndReadWithoutWaiting) {
  Peer peer;
  ASSERT_NO_FATAL_FAILURE(Exchange(peer, "answer"));
  ASSERT_TRUE(seen_.read.WaitFor(10000));
  {
    std::lock_guard<std::mutex> lock(seen_.mutex);
    ASSERT_FALSE(seen_.reads.empty());
    EXPECT_EQ(seen_.reads[0], socket_.Handle());
  }
  char buffer[64];
  Socket::Received received;
  ASSERT_TRUE(socket_.ReceiveFrom(buffer, sizeof(buffer), &received).ok());
  EXPECT_EQ(std::string(buffer, received.size), "answer");
  EXPECT_FALSE(received.truncated);
  EXPECT_EQ(ntohl(received.net_address), kLoopback);
  EXPECT_TRUE(socket_.ReceiveFrom(buffer, sizeof(buffer), &received).would_block());
}

TEST_F(SocketTest, LongerDatagramFillsTheBufferAndIsMarkedTruncated) {
  Peer peer;
  ASSERT_NO_FATAL_FAILURE(Exchange(peer, std::string(100, 'a')));
  ASSERT_TRUE(seen_.read.WaitFor(10000));
  char buffer[10];
  Socket::Received received;
  ASSERT_TRUE(socket_.ReceiveFrom(buffer, sizeof(buffer), &received).ok());
  EXPECT_TRUE(received.truncated);
  EXPECT_EQ(received.size, sizeof(buffer));
}

TEST_F(SocketTest, SocketCanSendAndTakesALargerReceiveBuffer) {
  bool writable = false;
  ASSERT_TRUE(socket_.WaitWritable(1000, &writable).ok());
  EXPECT_TRUE(writable);
  EXPECT_TRUE(socket_.SetReceiveBuffer(256 * 1024).ok());
}

// An ICMP port unreachable for one datagram is no error for the next read: the answer of another
// address is read as if nothing had happened.
TEST_F(SocketTest, UnreachablePortDoesNotDisturbLaterReads) {
  uint16_t closed;
  {
    Peer gone;
    closed = gone.port();
  }
  ASSERT_TRUE(socket_.SendTo("probe", 5, kLoopback, closed).ok());
  Sleep(100);
  Peer peer;
  ASSERT_NO_FATAL_FAILURE(Exchange(peer, "answer"));
  ASSERT_TRUE(seen_.read.WaitFor(10000));
  char buffer[64];
  Socket::Received received;
  SysResult result = socket_.ReceiveFrom(buffer, sizeof(buffer), &received);
  ASSERT_TRUE(result.ok()) << "error " << result.error;
  EXPECT_EQ(std::string(buffer, received.size), "answer");
}

// Every other send and receive reports a transient error; the others go through untouched, and
// every call is counted.
TEST_F(SocketTest, TransientFaultsComeEveryOtherCallOfEachArmedKind) {
  Peer peer;
  ArmTransientFaults(FaultKind::kSend, 2);
  ArmTransientFaults(FaultKind::kReceive, 2);
  std::vector<SysResult::Kind> sends;
  for (int i = 0; i < 6; ++i)
    sends.push_back(socket_.SendTo("probe", 5, kLoopback, peer.port()).kind);
  using K = SysResult::Kind;
  EXPECT_EQ(sends,
            (std::vector<K>{K::kOk, K::kTransient, K::kOk, K::kTransient, K::kOk, K::kTransient}));
  EXPECT_EQ(FaultCalls(FaultKind::kSend), 6u);
  int arrived = 0;
  sockaddr_in from = {}, source;
  while (!peer.Receive(&source).empty()) {
    from = source;
    ++arrived;
  }
  EXPECT_EQ(arrived, 3) << "a transient fault sends nothing";

  for (int i = 0; i < 2; ++i) peer.SendTo(from, "answer");
  ASSERT_TRUE(seen_.read.WaitFor(10000));
  Sleep(100);
  char buffer[64];
  Socket::Received received;
  std::vector<K> reads;
  for (int i = 0; i < 4; ++i)
    reads.push_back(socket_.ReceiveFrom(buffer, sizeof(buffer), &received).kind);
  EXPECT_EQ(reads, (std::vector<K>{K::kOk, K::kTransient, K::kOk, K::kTransient}));
  EXPECT_EQ(FaultCalls(FaultKind::kReceive), 4u);
  EXPECT_TRUE(socket_.ReceiveFrom(buffer, sizeof(buffer), &received).would_block())
      << "both answers were read: a transient fault takes none";

  DisarmFaults();
  EXPECT_TRUE(socket_.SendTo("probe", 5, kLoopback, peer.port()).ok());
}

TEST_F(SocketTest, SocketThatCannotBeMadeSaysWhy) {
  ArmFault(FaultKind::kSocket, 2);
  SysResult first, second;
  Socket udp = Socket::OpenUdp(&first);
  Socket icmp = Socket::OpenIcmp(&second);
  EXPECT_TRUE(first.ok());
  EXPECT_TRUE(udp.Valid());
  EXPECT_EQ(second.kind, SysResult::Kind::kFailed);
  EXPECT_EQ(second.error, kInjectedError);
  EXPECT_FALSE(icmp.Valid());
}

// The namespace names the local host vorad-test-host at 198.51.100.7 (see netns-run).
TEST_F(SocketTest, LocalHostAddressIsTheHostNamesAddress) {
  uint32_t address = 0;
  ASSERT_TRUE(LocalHostAddress(&address));
  EXPECT_EQ(address, 0xC6336407u);
}

// A lookup's completion reaches the message window with its task, and hands over the name once.
TEST_F(SocketTest, LookupsCompleteAtTheWindowAndHandOverTheirNameOnce) {
  struct Case {
    bool reverse;
    const char* name;
    uint32_t net_address;
    const char* expected;
  };
  const Case cases[] = {
      {true, nullptr, htonl(0xC6336407), "vorad-test-host"},
      {false, "prn-01", 0, "prn-01"},
  };
  for (const Case& c : cases) {
    seen_.looked_up.Reset();
    const LookupTask task = c.reverse ? StartReverseLookup(c.net_address, kLookupMessage)
                                      : StartForwardLookup(c.name, kLookupMessage);
    ASSERT_NE(task, 0u) << c.expected;
    ASSERT_TRUE(seen_.looked_up.WaitFor(20000)) << c.expected;
    {
      std::lock_guard<std::mutex> lock(seen_.mutex);
      ASSERT_FALSE(seen_.lookups.empty());
      EXPECT_EQ(seen_.lookups.back().first, task);
      EXPECT_EQ(HIWORD(seen_.lookups.back().second), 0) << "no error";
    }
    EXPECT_EQ(TakeLookupName(task), std::optional<std::string>(c.expected));
    EXPECT_EQ(TakeLookupName(task), std::nullopt) << "the task has ended";
  }
}

// The lookups' window lives on a thread of its own, which ends once the library has stopped and
// no lookup is left running: nothing of it keeps the module after that.
TEST_F(SocketTest, LookupThreadEndsOnceAbandonedWithNothingInFlight) {
  seen_.looked_up.Reset();
  ASSERT_NE(StartForwardLookup("prn-02", kLookupMessage), 0u);
  ASSERT_TRUE(seen_.looked_up.WaitFor(20000));
  auto lookup_window = [] {
    return FindWindowExA(HWND_MESSAGE, nullptr, "VORAD32 lookups", nullptr);
  };
  EXPECT_NE(lookup_window(), nullptr);
  ASSERT_TRUE(StopMessageWindow(10000));
  AbandonLookups();
  const DWORD deadline = GetTickCount() + 10000;
  while (lookup_window() && GetTickCount() < deadline) Sleep(10);
  EXPECT_EQ(lookup_window(), nullptr);
  EXPECT_EQ(StartForwardLookup("prn-03", kLookupMessage), 0u) << "no lookup without a window";
}

}  // namespace
}  // namespace vorad::platform
