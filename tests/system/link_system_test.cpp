// The link-layer pieces on a real Ethernet link: two network namespaces of the test's own joined
// by a veth pair. The near side (the host) holds 10.77.0.1/24; the far side holds .2 and .3 and
// nothing else. The namespaces belong to the test process alone and end with it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/link.h"
#include "platform/sockets.h"
#include "search/arp_exchange.h"
#include "search/arp_schedule.h"
#include "search/resolution_budget.h"
#include "test_namespaces.h"

namespace vorad {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kHost = 0x0A4D0001;  // 10.77.0.1
const std::set<uint32_t> kHeld = {0x0A4D0002, 0x0A4D0003};
const std::set<uint32_t> kSilent = {0x0A4D0032, 0x0A4D0033, 0x0A4D0034};
constexpr uint16_t kClosedPort = 9200;

std::string Dotted(uint32_t address) {
  in_addr a = {htonl(address)};
  return inet_ntoa(a);
}

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "making network namespaces and a veth link needs root";
    near_ = NewNamespace();
    far_ = NewNamespace();
    ASSERT_GE(near_, 0);
    ASSERT_GE(far_, 0);
    // Resolution of an address that nobody holds fails after two solicitations 100 ms apart.
    const std::string near = "nsenter --net=" + Path(near_) + " ";
    const std::string far = "nsenter --net=" + Path(far_) + " ";
    for (const std::string& command : {
             near + "ip link set lo up",
             near + "ip link add vorad-near type veth peer name vorad-far netns " + Path(far_),
             near + "ip addr add 10.77.0.1/24 dev vorad-near",
             near + "sh -c 'cd /proc/sys/net/ipv4/neigh/vorad-near && echo 2 >mcast_solicit &&"
                    " echo 0 >app_solicit && echo 100 >retrans_time_ms'",
             near + "ip link set vorad-near up",
             far + "ip link set lo up",
             far + "ip addr add 10.77.0.2/24 dev vorad-far",
             far + "ip addr add 10.77.0.3/24 dev vorad-far",
             far + "ip link set vorad-far up",
         }) {
      ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
    }
  }
  void TearDown() override {
    if (near_ >= 0) close(near_);
    if (far_ >= 0) close(far_);
  }

  static std::string Path(int descriptor) { return NamespacePath(descriptor); }

  // Runs `body` on a thread that lives in the near namespace.
  void OnHost(const std::function<void()>& body) {
    std::thread([&] {
      if (setns(near_, CLONE_NEWNET) != 0) {
        ADD_FAILURE() << "setns: " << std::strerror(errno);
        return;
      }
      body();
    }).join();
  }

  int near_ = -1;
  int far_ = -1;
};

TEST_F(LinkTest, AttachedNetworkIsTheVethWithItsHardwareAddress) {
  OnHost([] {
    const auto networks = platform::AttachedNetworks();
    ASSERT_EQ(networks.size(), 1u) << "loopback is left out";
    const platform::AttachedNetwork& n = networks[0];
    EXPECT_EQ(n.address, kHost);
    EXPECT_EQ(n.prefix, 24);
    EXPECT_EQ(n.interface_index, if_nametoindex("vorad-near"));
    EXPECT_TRUE(n.arp);
    ASSERT_TRUE(n.has_hardware);
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request = {};
    std::strcpy(request.ifr_name, "vorad-near");
    ASSERT_EQ(ioctl(s, SIOCGIFHWADDR, &request), 0);
    close(s);
    EXPECT_EQ(std::memcmp(n.hardware.data(), request.ifr_hwaddr.sa_data, 6), 0);
    EXPECT_TRUE(n.Holds(0x0A4D00FE));
    EXPECT_FALSE(n.Holds(0x0A4E0001));
  });
}

TEST_F(LinkTest, ArpFindsTheHeldAddressesAndNoOther) {
  OnHost([] {
    const auto networks = platform::AttachedNetworks();
    ASSERT_EQ(networks.size(), 1u);
    platform::SysResult opened;
    platform::ArpSocket arp = platform::ArpSocket::Open(networks[0], &opened);
    ASSERT_TRUE(arp.Valid()) << "packet socket refused: error " << opened.error;

    // A far side that finds the machine's neighbour table full for a moment does not answer:
    // the held addresses have four tries.
    ArpSchedule::Settings settings;
    settings.tries = 4;
    settings.timeout_ms = 300;
    ArpSchedule schedule(settings);
    std::vector<uint32_t> addresses(kHeld.begin(), kHeld.end());
    addresses.insert(addresses.end(), kSilent.begin(), kSilent.end());
    addresses.push_back(kHost);  // our own address: the host never answers itself
    for (uint32_t a : addresses) ASSERT_TRUE(schedule.Add(a));

    std::map<uint32_t, bool> outcomes;
    std::map<uint32_t, int> requests;
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(10);
    while (!schedule.Idle() && Clock::now() < give_up) {
      const Clock::time_point now = Clock::now();
      while (auto asked = schedule.NextRequest(now)) {
        ASSERT_TRUE(SendArpRequest(arp, *asked).ok());
        ++requests[*asked];
      }
      uint32_t answered[16];
      std::size_t count = 0;
      ASSERT_TRUE(TakeArpReplies(arp, answered, 16, &count).ok());
      for (std::size_t i = 0; i < count; ++i) schedule.Answered(answered[i]);
      while (auto outcome = schedule.NextOutcome(Clock::now())) {
        outcomes[outcome->address] = outcome->device;
      }
      const auto next = schedule.NextEvent(Clock::now());
      const auto wait =
          next ? std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count()
               : 0;
      bool readable = false;
      ASSERT_TRUE(
          arp.WaitReadable(static_cast<uint32_t>(std::max<int64_t>(wait, 0)), &readable).ok());
    }
    ASSERT_TRUE(schedule.Idle()) << "the schedule did not end";
    ASSERT_EQ(outcomes.size(), addresses.size());
    for (uint32_t a : addresses) {
      EXPECT_EQ(outcomes[a], kHeld.count(a) == 1) << Dotted(a);
      if (!kHeld.count(a)) {
        EXPECT_EQ(requests[a], 4) << Dotted(a);
      }
    }
  });
}

// The Windows build's interface list, under Wine on the same link: the same network, without
// an index or a hardware address, and neither ARP sockets nor a view of the neighbour table.
TEST_F(LinkTest, WindowsBuildSeesTheSameAttachedNetwork) {
  const std::string win32 = VORAD_WIN32_BUILD;
  const std::string exe = win32 + "/tests/win32/link_host.exe";
  const std::string prefix = win32 + "/wine-prefix";
  if (access(exe.c_str(), R_OK) != 0 || access((prefix + "/.vorad-ready").c_str(), R_OK) != 0) {
    GTEST_SKIP() << "the Windows build and its Wine prefix are not at " << win32
                 << " (build and test the win32 preset first)";
  }
  std::string scratch = std::string(VORAD_NATIVE_BUILD) + "/tests/system/link-XXXXXX";
  ASSERT_NE(mkdtemp(scratch.data()), nullptr);
  // A prefix of the namespace's own, so that its Wine server, which makes the sockets, runs in
  // the namespace; the system DLLs are shared through hard links.
  const std::string own = scratch + "/prefix";
  const std::string dlls = "drive_c/windows/system32";
  ASSERT_EQ(std::system(("mkdir -p '" + own + "' && tar -C '" + prefix + "' --exclude=./" + dlls +
                         " -cf - . | tar -C '" + own + "' -xf - && { cp -al '" + prefix + "/" +
                         dlls + "' '" + own + "/" + dlls + "' 2>/dev/null || cp -a '" + prefix +
                         "/" + dlls + "' '" + own + "/" + dlls + "'; }")
                            .c_str()),
            0);
  std::string output;
  OnHost([&] {
    FILE* run =
        popen(("timeout 120 '" VORAD_WINE_RUN "' '" + own + "' '" + exe + "'").c_str(), "r");
    ASSERT_TRUE(run);
    char line[256];
    while (output.size() < 4096 && std::fgets(line, sizeof(line), run)) output += line;
    EXPECT_EQ(pclose(run), 0);
    std::system(("WINEPREFIX='" + own + "' wineserver -k >/dev/null 2>&1").c_str());
  });
  std::system(("rm -rf '" + scratch + "'").c_str());
  output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
  EXPECT_EQ(output,
            "network 10.77.0.1/24 index 0 arp 0\n"
            "arp socket 0\n"
            "neighbour table 0 0\n");
}

// The UDP socket's error queue: a verdict for every datagram the system dropped.
std::map<uint32_t, platform::Socket::SendError> DrainUntil(platform::Socket& socket,
                                                           std::size_t wanted,
                                                           std::size_t per_take) {
  std::map<uint32_t, platform::Socket::SendError> verdicts;
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(5);
  while (verdicts.size() < wanted && Clock::now() < give_up) {
    pollfd p = {static_cast<int>(socket.Handle()), 0, 0};  // errors wake poll unasked
    poll(&p, 1, 100);
    platform::Socket::SendError errors[8];
    std::size_t count = 0;
    EXPECT_TRUE(socket.TakeSendErrors(errors, per_take, &count).ok());
    EXPECT_LE(count, per_take);
    for (std::size_t i = 0; i < count; ++i) verdicts[errors[i].address] = errors[i];
  }
  return verdicts;
}

TEST_F(LinkTest, ErrorQueueTellsWhichAddressesNobodyHolds) {
  OnHost([] {
    platform::SysResult opened;
    platform::Socket udp = platform::Socket::OpenUdp(&opened);
    ASSERT_TRUE(udp.Valid());
    ASSERT_TRUE(udp.ReportSendErrors().ok());
    std::set<uint32_t> all = kSilent;
    all.insert(kHeld.begin(), kHeld.end());
    const Clock::time_point sent = Clock::now();
    // A report for an earlier datagram fails the next send once, and the machine's neighbour
    // table, which every namespace shares, may be full for a moment: such a send goes again.
    RefusalBackoff backoff;
    for (uint32_t a : all) {
      platform::SysResult r;
      const Clock::time_point give_up = Clock::now() + std::chrono::seconds(10);
      while (((r = udp.SendTo("probe", 5, a, kClosedPort)).transient() || r.would_block()) &&
             Clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(backoff.Refused()));
      }
      backoff.Succeeded();
      ASSERT_TRUE(r.ok()) << Dotted(a) << " error " << r.error;
    }

    // The held addresses refuse the port; the silent ones are not resolved.
    const auto verdicts = DrainUntil(udp, all.size(), 2);
    const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    ASSERT_EQ(verdicts.size(), all.size()) << "after " << seconds << " s";
    for (uint32_t a : all) {
      const auto& v = verdicts.at(a);
      if (kSilent.count(a)) {
        EXPECT_EQ(v.verdict, platform::Socket::SendError::Verdict::kHostUnreachable) << Dotted(a);
        EXPECT_EQ(v.error, uint32_t{EHOSTUNREACH});
      } else {
        EXPECT_EQ(v.verdict, platform::Socket::SendError::Verdict::kPortUnreachable) << Dotted(a);
        EXPECT_EQ(v.error, uint32_t{ECONNREFUSED});
      }
    }
    // The table's use is every IPv4 entry of the namespace but the permanent ones, in every
    // state (resolved, failed, the system's own NOARP entries), as ip(8) lists them.
    ASSERT_EQ(std::system("ip neigh add 10.77.0.99 lladdr 02:00:00:00:00:99 nud permanent "
                          "dev vorad-near"),
              0);
    const platform::NeighbourTable table = platform::ReadNeighbourTable();
    ASSERT_TRUE(table.use_known);
    FILE* listing = popen("ip -4 neigh show nud all | grep -vc PERMANENT", "r");
    ASSERT_TRUE(listing);
    std::size_t listed = 0;
    EXPECT_EQ(std::fscanf(listing, "%zu", &listed), 1);
    pclose(listing);
    EXPECT_GE(listed, all.size());
    EXPECT_EQ(table.in_use, listed);
    const bool limit_shown = access("/proc/sys/net/ipv4/neigh/default/gc_thresh3", R_OK) == 0;
    EXPECT_EQ(table.limit_known, limit_shown);
  });
}

TEST_F(LinkTest, FullNeighbourTableRefusesTheSend) {
  OnHost([] {
    // The limit is the machine's own, shown only in the initial namespace, where kernels have
    // it for the whole machine; only a kernel that has it per namespace shows it here.
    const char* path = "/proc/sys/net/ipv4/neigh/default/gc_thresh3";
    FILE* limit = std::fopen(path, "r+");
    if (!limit) {
      GTEST_SKIP() << "the neighbour table's limit is not per network namespace on this kernel;"
                      " filling the machine's table would disturb the whole machine";
    }
    std::fputs("8\n", limit);
    std::fclose(limit);
    platform::SysResult opened;
    platform::Socket udp = platform::Socket::OpenUdp(&opened);
    ASSERT_TRUE(udp.Valid());
    ASSERT_TRUE(udp.ReportSendErrors().ok());
    int refused = 0;
    for (uint32_t a = 0x0A4D0040; a < 0x0A4D0080; ++a) {
      const platform::SysResult r = udp.SendTo("probe", 5, a, kClosedPort);
      if (r.would_block() && r.error == ENOBUFS) ++refused;
    }
    EXPECT_GT(refused, 0);
  });
}

}  // namespace
}  // namespace vorad
