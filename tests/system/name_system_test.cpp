#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "system_fixture.h"

namespace vorad::system_test {
namespace {

using Devices = std::vector<std::string>;

Devices Sorted(Devices devices) {
  std::sort(devices.begin(), devices.end());
  return devices;
}

// The namespace's hosts file names 127.80.0.5 "prn-0001" and 127.80.0.6 "dotted.lab."; the name
// server adds what a hosts file cannot say.
TEST_P(SearchTest, DevicesCarryTheConfirmedNameOrNoHostName) {
  NameServer names({"--host-record=dotted.lab,127.80.0.6",
                    "--ptr-record=8.0.80.127.in-addr.arpa,ghost.lab",
                    "--ptr-record=9.0.80.127.in-addr.arpa,alias.lab",
                    "--cname=alias.lab,official.lab", "--host-record=official.lab,127.80.0.99"});
  Simulator sim({"--answer", "127.80.0.5", "--answer", "127.80.0.6", "--answer", "127.80.0.7",
                 "--answer", "127.80.0.8", "--answer", "127.80.0.9"});
  HostRun run = Search({"--names", "net:127.80.0.0/255.255.255.0"});
  sim.Stop();
  EXPECT_EQ(run.results, (std::vector<int>{0}));
  EXPECT_EQ(Sorted(run.devices), (Devices{
                                     // 8 characters: 102 bytes, the name from byte 13
                                     "127.80.0.5 size 102 name prn-0001 community mirtle",
                                     // the reverse name's dots go before the forward lookup
                                     "127.80.0.6 size 104 name dotted.lab community mirtle",
                                     // no name at all
                                     "127.80.0.7 size 104 name NoHostName community mirtle",
                                     // a name that does not resolve forward
                                     "127.80.0.8 size 104 name NoHostName community mirtle",
                                     // an alias: the official name
                                     "127.80.0.9 size 106 name official.lab community mirtle",
                                 }))
      << ::testing::PrintToString(run.lines);
  EXPECT_EQ(run.progress.back(), 100);
}

// The reverse lookup answers at once from the hosts file; the forward one waits on a name server
// that never answers, and fails only after its timeout. The search must wait for it.
TEST_P(SearchTest, DevicesWhoseForwardLookupIsSlowAreReportedByTheirSearch) {
  SilentNameServer silent;
  Simulator sim({"--answer", "127.82.0.10", "--delay", "100"});
  HostRun run = Search({"--names", "--timeout", "200", "host:127.82.0.10"});
  sim.Stop();
  EXPECT_EQ(run.results, (std::vector<int>{0}));
  EXPECT_EQ(run.devices, (Devices{"127.82.0.10 size 104 name NoHostName community mirtle"}));
  EXPECT_TRUE(run.Logged("Adapters awaiting name resolution: 1"))
      << ::testing::PrintToString(run.log);
  EXPECT_EQ(run.progress.back(), 100);
}

TEST_P(SearchTest, StopSearchWithLookupsPendingReportsNoneOfThem) {
  SilentNameServer silent;
  Simulator sim({"--answer", "127.83.0.5", "--answer", "127.83.0.6"});
  auto start = std::chrono::steady_clock::now();
  HostRun run = Search({"--names", "--stop-after-ms", "700", "host:127.83.0.5", "host:127.83.0.6"});
  auto took = std::chrono::steady_clock::now() - start;
  sim.Stop();
  EXPECT_EQ(run.results, (std::vector<int>{0}));
  EXPECT_TRUE(run.devices.empty()) << ::testing::PrintToString(run.devices);
  EXPECT_EQ(std::count(run.progress.begin(), run.progress.end(), 100), 0);
  EXPECT_TRUE(run.Logged("Search was cancelled!!!"));
  EXPECT_TRUE(run.Has("shutdown 1"));
  // The host ends without waiting for the lookups that it abandoned.
  EXPECT_LT(took, std::chrono::seconds(GetParam() == Host::kNative ? 2 : 8));
}

}  // namespace
}  // namespace vorad::system_test
