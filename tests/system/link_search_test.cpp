// Whole searches on an Ethernet link: two network namespaces of the test's own joined by a veth
// pair. The near side (the host, where the search runs) holds 10.79.0.1/22; the far side holds
// the printers and nothing else, and answers ARP only for them. A failed resolution on the near
// side ends after two solicitations 200 ms apart, so that silent addresses cost little time.
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_injection.h"
#include "test_namespaces.h"
#include "vorad32.h"

namespace vorad {
namespace {

using Clock = std::chrono::steady_clock;
using platform::FaultKind;

const std::vector<std::string> kPrinters = {"10.79.0.2", "10.79.0.3", "10.79.3.254"};

std::string Path(int descriptor) {
  return NamespacePath(descriptor);
}

// What a command printed on its standard output, at most 1 MiB.
std::string Output(const std::string& command) {
  std::string text;
  FILE* run = popen(command.c_str(), "r");
  if (!run) return text;
  char chunk[4096];
  std::size_t n;
  while (text.size() < (1u << 20) && (n = std::fread(chunk, 1, sizeof(chunk), run)) > 0) {
    text.append(chunk, n);
  }
  pclose(run);
  return text;
}

// Takes the right to packet and raw sockets from the calling thread and the threads it starts.
bool DropRawSockets() {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~(1u << CAP_NET_RAW);
  data[0].permitted &= ~(1u << CAP_NET_RAW);
  data[0].inheritable &= ~(1u << CAP_NET_RAW);
  return syscall(SYS_capset, &header, data) == 0;
}

std::vector<std::string> g_devices;

void VORAD_CALL CollectDevice(const void* record, int32_t size) {
  if (size == AD_PROGRESS_RECORD_SIZE) return;
  const unsigned char* b = static_cast<const unsigned char*>(record);
  g_devices.push_back(std::to_string(b[8]) + "." + std::to_string(b[9]) + "." +
                      std::to_string(b[10]) + "." + std::to_string(b[11]));
}

struct SearchRun {
  uint16_t result = 0;
  std::vector<std::string> devices;
  std::vector<std::string> log;
  std::map<std::string, int> probes;  // what the simulator counted per address
  std::size_t most_incomplete = 0;    // the near side's unresolved neighbours at the peak seen
  int Sent(const std::string& address) const {
    return static_cast<int>(std::count(log.begin(), log.end(), "Sending UDP to " + address));
  }
  bool Logged(const std::string& start) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) {
      return l.compare(0, start.size(), start) == 0;
    });
  }
};

// With the right to packet sockets the search resolves the link's addresses by ARP of its own;
// without it the system resolves them, paced by the resolution budget.
enum class Right { kPacketSockets, kNone };
void PrintTo(Right right, std::ostream* out) {
  *out << (right == Right::kPacketSockets ? "with packet sockets" : "without packet sockets");
}

class LinkSearchTest : public ::testing::TestWithParam<Right> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "making network namespaces and a veth link needs root";
    near_ = NewNamespace();
    far_ = NewNamespace();
    ASSERT_GE(near_, 0);
    ASSERT_GE(far_, 0);
    near_cmd_ = "nsenter --net=" + Path(near_) + " ";
    far_cmd_ = "nsenter --net=" + Path(far_) + " ";
    std::vector<std::string> commands = {
        near_cmd_ + "ip link set lo up",
        near_cmd_ + "ip link add vorad-near type veth peer name vorad-far netns " + Path(far_),
        near_cmd_ + "ip addr add 10.79.0.1/22 dev vorad-near",
        near_cmd_ +
            "sh -c 'cd /proc/sys/net/ipv4/neigh/vorad-near && echo 2 >mcast_solicit &&"
            " echo 0 >app_solicit && echo 200 >retrans_time_ms'",
        // The host unreachables that the system sends itself for failed resolutions are not
        // held back by its ICMP rate limit in this namespace.
        near_cmd_ +
            "sh -c 'echo 100000 >/proc/sys/net/ipv4/icmp_msgs_per_sec;"
            " echo 100000 >/proc/sys/net/ipv4/icmp_msgs_burst; true'",
        near_cmd_ + "ip link set vorad-near up",
        far_cmd_ + "ip link set lo up",
        far_cmd_ + "sysctl -qw net.ipv4.conf.all.arp_ignore=1",
        far_cmd_ + "ip link set vorad-far up",
    };
    for (const std::string& printer : kPrinters) {
      commands.push_back(far_cmd_ + "ip addr add " + printer + "/22 dev vorad-far");
    }
    for (const std::string& command : commands) {
      ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
    }
    char scratch[] = "/tmp/vorad-link-search-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    scratch_ = scratch;
  }

  void TearDown() override {
    platform::DisarmFaults();
    if (near_ >= 0) close(near_);
    if (far_ >= 0) close(far_);
    if (!scratch_.empty() && !HasFailure()) std::system(("rm -rf '" + scratch_ + "'").c_str());
  }

  // Runs one search of the network on the near side, the simulator answering on the far side
  // for every printer from its second probe on; `arm` runs just before StartSearch.
  SearchRun Search(uint32_t network, uint32_t mask, uint32_t threads, uint32_t retries,
                   uint32_t timeout_ms, const std::function<void()>& arm = {}) {
    SearchRun run;
    // A file of each run's own: the last run's "ready" must not be read as this one's.
    const std::string counts = scratch_ + "/simulator-" + std::to_string(++runs_);
    std::string sim = far_cmd_ + "'" VORAD_PRINTER_SIM "' --duration 60 --lose-first 1";
    for (const std::string& printer : kPrinters) sim += " --answer " + printer;
    const pid_t simulator = fork();
    if (simulator == 0) {
      execl("/bin/sh", "sh", "-c", ("exec " + sim + " >'" + counts + "' 2>&1").c_str(), nullptr);
      _exit(127);
    }
    const Clock::time_point ready_by = Clock::now() + std::chrono::seconds(10);
    while (Output("cat '" + counts + "'").find("ready") == std::string::npos &&
           Clock::now() < ready_by) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::atomic<bool> searching{true};
    std::thread sampler([&] {
      while (searching) {
        const std::string listed =
            Output(near_cmd_ + "ip -4 neigh show nud incomplete dev vorad-near");
        const std::size_t incomplete =
            static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '\n'));
        run.most_incomplete = std::max(run.most_incomplete, incomplete);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    std::thread([&] {
      if (setns(near_, CLONE_NEWNET) != 0) {
        ADD_FAILURE() << "setns: " << std::strerror(errno);
        return;
      }
      if (GetParam() == Right::kNone && !DropRawSockets()) {
        ADD_FAILURE() << "capset: " << std::strerror(errno);
        return;
      }
      setenv("VORAD32_LOG_DIR", scratch_.c_str(), 1);
      setenv("VORAD32_REGISTRY", (scratch_ + "/registry").c_str(), 1);
      ASSERT_EQ(Startup(), 1);
      SetOptions(threads, retries, timeout_ms, 0);
      unsigned char buffer[AD_SEARCH_ADDRESS_BUFFER_SIZE(1)];
      const uint32_t count = 1;
      const SearchAddress target = {network, mask, AD_TYPE_SUBNET};
      std::memcpy(buffer, &count, 4);
      std::memcpy(buffer + 4, &target, sizeof(target));
      ASSERT_EQ(AddSearchAddress(reinterpret_cast<SearchAddressBuffer*>(buffer),
                                 [](const void*, int32_t) {}),
                0);
      ASSERT_EQ(StartLogging(), 1);
      g_devices.clear();
      if (arm) arm();
      const SearchFlags flags = {0, 0};
      run.result = StartSearch(0, &flags, CollectDevice);
      platform::DisarmFaults();
      StopLogging();
      Shutdown();
      run.devices = g_devices;
    }).join();
    searching = false;
    sampler.join();
    kill(simulator, SIGTERM);
    waitpid(simulator, nullptr, 0);
    std::istringstream counted(Output("cat '" + counts + "'"));
    for (std::string word, address; counted >> word;) {
      if (word != "probes") continue;
      int n = 0;
      counted >> address >> n;
      run.probes[address] = n;
    }
    std::ifstream log(scratch_ + "/VorAD32.log");
    for (std::string line; std::getline(log, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Each line starts with its time, "HH:MM:SS: ".
      run.log.push_back(line.size() > 10 ? line.substr(10) : line);
    }
    std::sort(run.devices.begin(), run.devices.end());
    return run;
  }

  int near_ = -1;
  int far_ = -1;
  int runs_ = 0;
  std::string near_cmd_, far_cmd_, scratch_;
};

constexpr uint32_t kNetwork = 0x0A4F0000;  // 10.79.0.0

// Refused sends are no tries; every printer gets every try and is found. An address that
// answers no ARP request gets no probe; without ARP of our own, one that the system has
// reported unreachable gets no further try.
TEST_P(LinkSearchTest, EveryPrinterGetsEveryTryAndSilentAddressesNoFurtherOne) {
  const struct {
    const char* name;
    uint64_t refuse_every;  // every n-th send refused for want of room; 0: none
  } cases[] = {{"the system takes every send", 0}, {"every third send refused", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The network's first 32 addresses.
    const SearchRun run = Search(kNetwork, 0xFFFFFFE0u, 256, 2, 1500, [&] {
      if (c.refuse_every) platform::ArmNoRoomFaults(FaultKind::kSend, c.refuse_every);
    });
    EXPECT_EQ(run.result, 0) << ::testing::PrintToString(run.log);
    EXPECT_EQ(run.devices, (std::vector<std::string>{"10.79.0.2", "10.79.0.3"}));
    // The first probe to each printer goes unanswered: it answers its second try.
    EXPECT_EQ(run.probes.at("10.79.0.2"), 2);
    EXPECT_EQ(run.probes.at("10.79.0.3"), 2);
    for (int host = 4; host < 31; ++host) {
      EXPECT_EQ(run.Sent("10.79.0." + std::to_string(host)), GetParam() == Right::kNone ? 1 : 0)
          << host;
    }
    EXPECT_EQ(run.Logged("The system refused "), c.refuse_every != 0);
  }
}

// A probe that the system would not send at all is a loss that the search reports.
TEST_P(LinkSearchTest, ASendThatFailedNeverEndsTheSearchWithZero) {
  const SearchRun run =
      Search(kNetwork, 0xFFFFFFF8u, 16, 1, 500, [] { platform::ArmFault(FaultKind::kSend, 3); });
  EXPECT_EQ(run.result, 1);
  EXPECT_TRUE(run.Logged("UDP sendto() error. Error = ") ||
              run.Logged("ARP sendto() error. Error = "));
  EXPECT_TRUE(run.Logged("A probe could not be sent: a device may be missed."));
  EXPECT_TRUE(run.Logged("General failure in StartSearch()!!!"));
}

// However many probes may be in flight, the system's neighbour table holds no more unresolved
// entries than the budget (256 where the table's limit cannot be read, as in a namespace), or
// with ARP of our own none but the printers' for a moment; the printer at the network's very end
// is found.
TEST_P(LinkSearchTest, UnresolvedNeighboursStayWithinTheBudgetAndNoPrinterIsLost) {
  const SearchRun run = Search(kNetwork, 0xFFFFFC00u, 4096, 2, 500);
  EXPECT_EQ(run.result, 0) << ::testing::PrintToString(run.log);
  EXPECT_EQ(run.devices, kPrinters);
  if (GetParam() == Right::kNone) {
    EXPECT_GT(run.most_incomplete, 0u) << "the sampler saw no resolution at all";
    // A few entries more than the budget: the host's own, sampled as they change.
    EXPECT_LE(run.most_incomplete, 256u + 16u);
  } else {
    EXPECT_LE(run.most_incomplete, kPrinters.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Rights, LinkSearchTest,
                         ::testing::Values(Right::kPacketSockets, Right::kNone),
                         [](const ::testing::TestParamInfo<Right>& info) {
                           return info.param == Right::kPacketSockets ? "WithArp" : "WithoutArp";
                         });

}  // namespace
}  // namespace vorad
