#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "system_fixture.h"

namespace vorad::system_test {
namespace {

// Counts whole lines that are equal to the text; the fixture has already cut the time off each.
int LogCount(const HostRun& run, const std::string& text) {
  return static_cast<int>(std::count(run.log.begin(), run.log.end(), text));
}

// The sweep's percentages rise; the name wait may start again from 0 once; 100 comes last.
void ExpectRisingToHundred(const HostRun& run) {
  // Guards front() and back() below. An ASSERT in a helper leaves only the helper, and the calling
  // test goes on.
  ASSERT_FALSE(run.progress.empty());
  EXPECT_EQ(run.progress.front(), 0);
  EXPECT_EQ(run.progress.back(), 100);
  // Counts the falls, not the values: 0, 50, 90, 0, 100 has one fall and passes, while 0, 50, 40,
  // 60, 30, 100 has two and fails.
  int restarts = 0;
  for (std::size_t i = 1; i < run.progress.size(); ++i) {
    if (run.progress[i] < run.progress[i - 1]) ++restarts;
  }
  EXPECT_LE(restarts, 1) << ::testing::PrintToString(run.progress);
}

// The two blanks after "name" stand around an empty name, since these tests do not pass --names.
std::string Device(const std::string& address, const std::string& community = "mirtle") {
  return address + " size 94 name  community " + community;
}

using Devices = std::vector<std::string>;

TEST_P(SearchTest, FindsExactlyTheAnsweringDevicesOfANetwork) {
  SetCommunityName("lab-community");
  Simulator sim({"--answer", "127.10.0.5", "--answer", "127.10.0.77", "--answer", "127.10.0.200"});
  HostRun run = Search({"--search-twice", "net:127.10.0.0/255.255.255.0"});
  auto counts = sim.Stop();

  ASSERT_EQ(run.results, (std::vector<int>{0, 0})) << ::testing::PrintToString(run.lines);
  Devices devices = run.devices;
  // Answers may come in any order. The sort is by text, so .200 comes before .5 and .77.
  std::sort(devices.begin(), devices.end());
  EXPECT_EQ(devices,
            (Devices{Device("127.10.0.200", "lab-community"), Device("127.10.0.5", "lab-community"),
                     Device("127.10.0.77", "lab-community")}));
  // The first search's progress rises to 100; the second, on the emptied list, has only 100.
  auto second = std::find(run.lines.begin(), run.lines.end(), "second search");
  // Both checks must hold before second[1] is read: the marker exists and a line follows it.
  ASSERT_NE(second, run.lines.end());
  ASSERT_NE(second + 1, run.lines.end());
  EXPECT_EQ(second[1], "progress 100");
  EXPECT_EQ(std::count(second, run.lines.end(), "progress 100"), 1);
  // The fixture gathers the progress of both searches in one list. Dropping the second search's
  // only value, 100, leaves the first search's sequence to check.
  run.progress.pop_back();
  ExpectRisingToHundred(run);
  // A /24 has 256 addresses, less the network and the broadcast address: 254. This count must come
  // before the lookups below, because operator[] on a map inserts a missing key with 0 and
  // CountWithPrefix counts keys.
  EXPECT_EQ(CountWithPrefix(counts, "probes 127.10.0."), 254) << "every host address once";
  EXPECT_EQ(counts["probes 127.10.0.0"], 0);
  EXPECT_EQ(counts["probes 127.10.0.255"], 0);
  // One start line and one end line for each of the two searches.
  EXPECT_EQ(LogCount(run, "Start VavuDozuvire Network Search logging."), 2);
  EXPECT_EQ(LogCount(run, "End Network Search logging."), 2);
  EXPECT_TRUE(run.Logged("Receiving UDP response from 127.10.0.77 with data VORAD printer"));
  EXPECT_TRUE(run.Has("stop after search 0"));
  EXPECT_TRUE(run.Has("shutdown 1"));
}

TEST_P(SearchTest, SilentAddressGetsEveryRetryAndAnAnswerStopsTheProbes) {
  Simulator sim({"--answer", "127.11.0.5"});
  HostRun run =
      Search({"--retries", "3", "--timeout", "150", "host:127.11.0.5", "host:127.11.0.6"});
  auto counts = sim.Stop();
  EXPECT_EQ(run.results, (std::vector<int>{0}));
  EXPECT_EQ(run.devices, (Devices{Device("127.11.0.5")}));
  // The number of retries is the total of probes, not an addition to the first: with 3, the silent
  // address gets 3 and the answering one gets 1.
  EXPECT_EQ(counts["probes 127.11.0.5"], 1);
  EXPECT_EQ(counts["probes 127.11.0.6"], 3);
  EXPECT_EQ(LogCount(run, "Sending UDP to 127.11.0.6"), 3);
}

// Every address of a network that no one serves answers its probe with a port-unreachable, and
// the system fails a later send once for each such report: no probe is lost to them, and the
// search succeeds.
TEST_P(SearchTest, PortUnreachablesOfOtherAddressesFailNoProbe) {
  HostRun run = Search(
      {"--threads", "256", "--retries", "2", "--timeout", "100", "net:127.63.0.0/255.255.240.0"});
  EXPECT_EQ(run.results, (std::vector<int>{0})) << ::testing::PrintToString(run.log);
  EXPECT_FALSE(run.Logged("A probe could not be sent: a device may be missed."));
  EXPECT_EQ(std::count_if(run.log.begin(), run.log.end(),
                          [](const std::string& l) { return l.rfind("Sending UDP to ", 0) == 0; }),
            2 * 4094);
}

TEST_P(SearchTest, LateAndRepeatedAnswersAreAllReported) {
  // The first probe is lost, the second answered twice and late: after the sweep's last
  // delivery, so the name wait delivers them.
  Simulator sim({"--answer", "127.12.0.9", "--lose-first", "1", "--double", "--delay", "150"});
  HostRun run = Search({"--retries", "2", "--timeout", "300", "host:127.12.0.9"});
  auto counts = sim.Stop();
  EXPECT_EQ(run.results, (std::vector<int>{0}));
  // One probe answered twice gives two equal devices: the search does not merge repeated answers.
  EXPECT_EQ(run.devices, (Devices{Device("127.12.0.9"), Device("127.12.0.9")}));
  EXPECT_EQ(counts["probes 127.12.0.9"], 2);
  EXPECT_EQ(run.progress.back(), 100);
}

TEST_P(SearchTest, LongAnswerIsStillAnAnswer) {
  Simulator sim({"--answer", "127.13.0.4", "--long", "1500"});
  HostRun run = Search({"host:127.13.0.4"});
  sim.Stop();
  EXPECT_EQ(run.devices, (Devices{Device("127.13.0.4")}));
  // Logged compares the whole line, so of the 1500 characters exactly 1000 must be in the log.
  EXPECT_TRUE(
      run.Logged("Receiving UDP response from 127.13.0.4 with data " + std::string(1000, 'L')));
}

TEST_P(SearchTest, MaskDiscoveryLearnsTheMaskAndSweepsTheWholeNetwork) {
  Simulator sim({"--mask", "127.20.4.0/22=255.255.252.0", "--answer", "127.20.6.9"});
  HostRun run = Search({"discover:127.20.4.0"});
  auto counts = sim.Stop();
  EXPECT_EQ(run.results, (std::vector<int>{0}));
  EXPECT_TRUE(run.Logged("255.255.252.0")) << ::testing::PrintToString(run.log);
  EXPECT_EQ(run.devices, (Devices{Device("127.20.6.9")}));
  EXPECT_EQ(CountWithPrefix(counts, "probes 127.20."), 1022);
  EXPECT_EQ(counts["probes 127.20.7.255"], 0);
}

TEST_P(SearchTest, MaskDiscoveryWithoutAReplySweepsTheDefaultNetwork) {
  Simulator sim({"--answer", "127.30.1.7"});
  HostRun run = Search({"discover:127.30.1.0"});
  auto counts = sim.Stop();
  EXPECT_EQ(run.results, (std::vector<int>{0}));
  EXPECT_EQ(run.devices, (Devices{Device("127.30.1.7")}));
  // 254 addresses mean that the default is a /24. The count with the shorter prefix gives the same
  // number, so nothing outside that network was probed.
  EXPECT_EQ(CountWithPrefix(counts, "probes 127.30.1."), 254);
  EXPECT_EQ(CountWithPrefix(counts, "probes "), 254);
}

TEST_P(SearchTest, HostMaskProbeAddsTheHostsNetworkInFront) {
  Simulator sim({"--mask", "127.40.1.9=255.255.255.192", "--answer", "127.40.1.9"});
  HostRun run = Search({"--host-masks", "host:127.40.1.9"});
  auto counts = sim.Stop();
  EXPECT_EQ(run.results, (std::vector<int>{0}));
  // Swept twice: once in its /26, which comes first, and once as the host itself.
  EXPECT_EQ(counts["probes 127.40.1.9"], 2);
  EXPECT_EQ(CountWithPrefix(counts, "probes "), 62);
  EXPECT_EQ(counts["probes 127.40.1.63"], 0);
  EXPECT_EQ(run.devices, (Devices{Device("127.40.1.9"), Device("127.40.1.9")}));
  ExpectRisingToHundred(run);
}

TEST_P(SearchTest, LocalNetworkReplacesTheTargetsAndSkipsNetworkAddresses) {
  // The namespace holds all of 198.51.100.0/24 and names the local host 198.51.100.7.
  Simulator sim({"--answer", "198.51.100.20", "--answer", "198.51.100.31"});
  HostRun run = Search({"--local", "net:127.50.0.0/255.255.255.0"});
  auto counts = sim.Stop();
  EXPECT_EQ(run.results, (std::vector<int>{0}));
  Devices devices = run.devices;
  std::sort(devices.begin(), devices.end());
  EXPECT_EQ(devices, (Devices{Device("198.51.100.20"), Device("198.51.100.31")}));
  // All 254 host addresses of the /24 are probed, the local host's own .7 among them.
  EXPECT_EQ(CountWithPrefix(counts, "probes 198.51.100."), 254);
  EXPECT_EQ(CountWithPrefix(counts, "probes 127.50."), 0) << "the host's targets are dropped";
}

TEST_P(SearchTest, StopSearchMidSweepEndsWithoutTheFinalProgress) {
  Simulator sim({});
  // Two threads with a 200 ms timeout are still far from the end of 254 silent addresses when the
  // stop comes at 500 ms.
  HostRun run = Search({"--threads", "2", "--timeout", "200", "--stop-after-ms", "500",
                        "net:127.60.0.0/255.255.255.0"});
  auto counts = sim.Stop();
  // A cancelled search returns 0 like a finished one. Only the missing 100 and the log line tell
  // them apart.
  EXPECT_EQ(run.results, (std::vector<int>{0}));
  EXPECT_TRUE(run.Has("stop 1"));
  EXPECT_EQ(std::count(run.progress.begin(), run.progress.end(), 100), 0);
  EXPECT_LT(CountWithPrefix(counts, "probes 127.60.0."), 254);
  EXPECT_TRUE(run.Logged("Search was cancelled!!!"));
  EXPECT_TRUE(run.Logged("End Network Search logging."));
}

TEST_P(SearchTest, CallbackMayStopTheSearch) {
  Simulator sim({"--answer", "127.61.0.3"});
  HostRun stopped = Search(
      {"--threads", "1", "--timeout", "100", "--stop-on-device", "net:127.61.0.0/255.255.255.0"});
  sim.Stop();
  EXPECT_EQ(stopped.results, (std::vector<int>{0}));
  // StopSearch returns 1 while a search runs, here called from the callback, and 0 after the
  // search has ended.
  EXPECT_TRUE(stopped.Has("stop 1"));
  EXPECT_EQ(std::count(stopped.progress.begin(), stopped.progress.end(), 100), 0);
  EXPECT_TRUE(stopped.Logged("Search was cancelled!!!"));
}

// One way to make StartSearch return 1: the host's arguments, and the log lines that must all
// appear.
struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> log_lines;
};

// No simulator is needed, since the cases expect failure and not devices. Even a failed search
// must close its log section and leave nothing running for StopSearch to stop.
TEST_P(SearchTest, FailuresReturnOneWithTheirLogLines) {
  const FailureCase cases[] = {
      {"null callback",
       {"--null-callback", "host:127.62.0.1"},
       {"Initialization failure in StartSearch()!!!"}},
      {"no threads",
       {"--threads", "0", "host:127.62.0.1"},
       {"General failure in StartSearch()!!!"}},
      {"unknown type",
       {"type:7:127.62.0.1"},
       {"Bad search type???", "General failure in StartSearch()!!!"}},
  };
  for (const FailureCase& c : cases) {
    // Adds the case's name to any failure inside the loop, which would otherwise show only the
    // shared line.
    SCOPED_TRACE(c.name);
    HostRun run = Search(c.args);
    EXPECT_EQ(run.results, (std::vector<int>{1}));
    for (const std::string& line : c.log_lines) EXPECT_TRUE(run.Logged(line)) << line;
    EXPECT_TRUE(run.Logged("End Network Search logging."));
    EXPECT_EQ(std::count(run.progress.begin(), run.progress.end(), 100), 0);
    EXPECT_TRUE(run.Has("stop after search 0"));
  }
}

// The name function ends each test's name in Native or Wine, so one host's tests can be picked by
// a filter.
INSTANTIATE_TEST_SUITE_P(Hosts, SearchTest, ::testing::Values(Host::kNative, Host::kWine),
                         [](const ::testing::TestParamInfo<Host>& info) {
                           return HostName(info.param);
                         });

}  // namespace
}  // namespace vorad::system_test
