// What hostile hosts and networks do to a search: a library stopped under it, a cancel with
// endless timeouts, targets deleted from the callback, masks that would widen or erase the
// search, forged mask replies and answers from addresses nobody named.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "system_fixture.h"

namespace vorad::system_test {
namespace {

// The milliseconds of the first search, as the host measured them.
long SearchMs(const HostRun& run) {
  for (const std::string& line : run.lines) {
    if (line.rfind("search ms ", 0) == 0) return std::stol(line.substr(10));
  }
  return -1;
}

// The number on the first line that starts with `prefix`, or -1.
long NumberAfter(const HostRun& run, const std::string& prefix) {
  for (const std::string& line : run.lines) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

std::string Device(const std::string& address) {
  return address + " size 94 name  community mirtle";
}

using Devices = std::vector<std::string>;

long Reported(const HostRun& run, const std::string& address) {
  return std::count(run.devices.begin(), run.devices.end(), Device(address));
}

// The namespace's count of UDP datagrams dropped for a full receive buffer (RcvbufErrors).
long ReceiveBufferDrops() {
  std::ifstream snmp("/proc/net/snmp");
  std::vector<std::string> names;
  for (std::string line; std::getline(snmp, line);) {
    if (line.rfind("Udp: ", 0) != 0) continue;
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (names.empty()) {
      names = words;
      continue;
    }
    for (std::size_t i = 0; i < names.size() && i < words.size(); ++i) {
      if (names[i] == "RcvbufErrors") return std::stol(words[i]);
    }
  }
  return -1;
}

struct ShutdownCase {
  const char* name;
  std::vector<std::string> args;
  const char* said;
};

// A Shutdown under a running search (from another thread, or from the callback) ends that search
// as failed within one probe's wait, and the library starts and searches again afterwards.
TEST_P(SearchTest, ShutdownUnderASearchEndsItAsFailedAndTheLibraryStartsAgain) {
  const ShutdownCase cases[] = {
      {"from another thread", {"--shutdown-after-ms", "300"}, "shutdown during search 1"},
      {"from the callback", {"--shutdown-on-device"}, "shutdown in callback 1"},
  };
  for (const ShutdownCase& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator sim({"--answer", "127.70.0.3"});
    std::vector<std::string> args = {"--restart", "--threads", "1",
                                     "--timeout", "500",       "net:127.70.0.0/255.255.255.240"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    HostRun run = Search(args, 60);
    sim.Stop();
    EXPECT_TRUE(run.Has(c.said)) << ::testing::PrintToString(run.lines);
    ASSERT_EQ(run.results.size(), 2u) << ::testing::PrintToString(run.lines);
    EXPECT_EQ(run.results[0], 1) << "the library was stopped under the search";
    // Retries x TimeoutMs + 1 s after the Shutdown at the latest; the whole sweep takes 7 s.
    EXPECT_LT(SearchMs(run), 300 + 500 + 1000 + 2000);
    EXPECT_TRUE(run.Has("startup again 1"));
    EXPECT_EQ(run.results[1], 0);
    EXPECT_EQ(std::count(run.devices.begin(), run.devices.end(), Device("127.70.0.3")),
              c.args[0] == "--shutdown-on-device" ? 2 : 1)
        << ::testing::PrintToString(run.devices);
  }
}

// A cancel ends every probe's wait at once, however long its timeout, and the probe is not tried
// again.
TEST_P(SearchTest, StopSearchEndsEndlessTimeoutsAtOnce) {
  Simulator sim({});
  HostRun run = Search({"--timeout", "4294967295", "--retries", "3", "--stop-after-ms", "300",
                        "host:127.71.0.1", "host:127.71.0.2"});
  auto counts = sim.Stop();
  EXPECT_EQ(run.results, (std::vector<int>{0}));
  EXPECT_TRUE(run.Has("stop 1"));
  EXPECT_LT(SearchMs(run), 300 + 1000 + 2000);
  EXPECT_EQ(counts["probes 127.71.0.1"], 1) << "no retry after the cancel";
  EXPECT_TRUE(run.Logged("Search was cancelled!!!"));
}

struct EndCase {
  const char* name;
  std::vector<std::string> args;
  const char* said;
  int result;
  int late_calls;  // callbacks that may begin after the call returned: one under way at most
};

// Once StopSearch or Shutdown has returned, no callback begins: records still queued are never
// delivered, nor is a progress record. All 1022 devices of a /22 answer at once and each record's
// callback takes 2 ms, so that hundreds of records wait when the search is ended at the 20th.
// StopSearch from another thread does not wait for the callback under way, which may yet begin
// when it returns; Shutdown does.
TEST_P(SearchTest, NoCallbackBeginsOnceAStopOrShutdownHasReturned) {
  const EndCase cases[] = {
      {"StopSearch from another thread", {"--stop-after-ms", "0"}, "stop 1", 0, 1},
      {"Shutdown from another thread",
       {"--shutdown-after-ms", "0"},
       "shutdown during search 1",
       1,
       0},
      {"StopSearch from the callback", {"--stop-on-device"}, "stop 1", 0, 0},
      {"Shutdown from the callback", {"--shutdown-on-device"}, "shutdown in callback 1", 1, 0},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator sim({"--answer", "127.74.0.0/22"});
    std::vector<std::string> args = {"--threads",
                                     "1024",
                                     "--timeout",
                                     "500",
                                     "--end-at-device",
                                     "20",
                                     "--callback-ms",
                                     "2",
                                     "net:127.74.0.0/255.255.252.0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    HostRun run = Search(args, 120);
    sim.Stop();
    EXPECT_TRUE(run.Has(c.said)) << ::testing::PrintToString(run.lines);
    EXPECT_EQ(run.results, (std::vector<int>{c.result}));
    EXPECT_GE(run.devices.size(), 20u);
    const long late = NumberAfter(run, "calls after end ");
    EXPECT_GE(late, 0) << "the host counts the callbacks after the end";
    EXPECT_LE(late, c.late_calls) << run.devices.size() << " devices delivered";
    EXPECT_EQ(std::count(run.progress.begin(), run.progress.end(), 100), 0);
  }
}

struct OptionsCase {
  const char* name;
  std::vector<std::string> options;  // threads, retries, timeout
};

// Options that another thread of the host sets under the running search leave no address
// unprobed and no try endless: a search that started with tries keeps one for every address,
// the window keeps its size, and a try's wait stays within the presets' longest. 256 probes at
// once over a /23 of silent addresses: the options change while the first 256 wait, and half
// of the network is yet to come.
TEST_P(SearchTest, OptionsSetUnderTheSearchLeaveNoAddressUnprobed) {
  const OptionsCase cases[] = {
      {"all zero", {"0", "0", "0"}},
      {"one of each", {"1", "1", "1"}},
      {"a try of 24 days", {"64", "1", "2147483647"}},
  };
  for (const OptionsCase& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator sim({});
    std::vector<std::string> args = {"--threads", "256", "--timeout",        "100",
                                     "--retries", "2",   "--set-options-at", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("net:127.75.0.0/255.255.254.0");
    HostRun run = Search(args, 90);
    auto counts = sim.Stop();
    EXPECT_GE(NumberAfter(run, "options set at "), 1) << ::testing::PrintToString(run.lines);
    ASSERT_EQ(run.results, (std::vector<int>{0}));
    EXPECT_EQ(CountWithPrefix(counts, "probes 127.75."), 510) << "every host address probed";
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back(), 100);
  }
}

TEST_P(SearchTest, CallbackThatDeletesTheSweptTargetsEndsTheSweepOfThemSafely) {
  Simulator sim({"--answer", "127.72.0.2", "--answer", "127.73.0.2"});
  HostRun run = Search({"--delete-on-device", "--threads", "1", "net:127.72.0.0/255.255.255.240",
                        "net:127.73.0.0/255.255.255.240"});
  auto counts = sim.Stop();
  EXPECT_EQ(run.results, (std::vector<int>{0})) << ::testing::PrintToString(run.lines);
  EXPECT_TRUE(run.Has("deleted 0"));
  EXPECT_EQ(run.devices, (Devices{Device("127.72.0.2")}));
  EXPECT_EQ(CountWithPrefix(counts, "probes 127.73."), 0) << "the deleted target is not swept";
}

struct MaskCase {
  const char* name;
  std::vector<std::string> sim;
  std::string target;
  std::string prefix;  // every probe lies in this network
  int probes;
};

// The swept network is the target address AND its mask, learnt or given; a mask with no room for
// hosts falls back to a /24, like a refused one.
TEST_P(SearchTest, SweptNetworkIsTheAddressAndItsMaskAndNeverWider) {
  const MaskCase cases[] = {
      {"learnt mask wider than the address's alignment",
       {"--mask", "127.92.4.0/22=255.255.248.0"},
       "discover:127.92.4.0",
       "probes 127.92.",
       2046},
      {"given mask of an address inside the network",
       {},
       "net:127.91.0.128/255.255.255.0",
       "probes 127.91.0.",
       254},
      {"learnt /32",
       {"--mask", "127.93.1.0/24=255.255.255.255"},
       "discover:127.93.1.0",
       "probes 127.93.1.",
       254},
      {"learnt /31",
       {"--mask", "127.94.1.0/24=255.255.255.254"},
       "discover:127.94.1.0",
       "probes 127.94.1.",
       254},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    Simulator sim(c.sim);
    HostRun run = Search({"--threads", "256", "--timeout", "50", c.target});
    auto counts = sim.Stop();
    EXPECT_EQ(run.results, (std::vector<int>{0}));
    EXPECT_EQ(CountWithPrefix(counts, "probes "), c.probes);
    EXPECT_EQ(CountWithPrefix(counts, c.prefix), c.probes) << "nothing outside the network";
  }
  // 127.92.0.0/21: 127.92.0.1 to 127.92.7.254.
}

// A mask reply counts only from an address the sweep asked, with its identifier, during a
// mask-learning sweep; a probe sweep never ends on one.
TEST_P(SearchTest, ForgedMaskRepliesNeitherTeachAMaskNorEndASweep) {
  {
    SCOPED_TRACE("reply from an address that was not asked");
    Simulator sim({"--mask-from", "127.96.9.9=255.255.252.0"});
    HostRun run = Search({"--threads", "256", "--timeout", "50", "discover:127.96.4.0"});
    auto counts = sim.Stop();
    EXPECT_EQ(run.results, (std::vector<int>{0}));
    EXPECT_FALSE(run.Logged("255.255.252.0")) << ::testing::PrintToString(run.log);
    EXPECT_EQ(CountWithPrefix(counts, "probes "), 254) << "the fallback /24";
  }
  {
    SCOPED_TRACE("reply with another identifier");
    Simulator sim({"--mask", "127.97.4.0/22=255.255.252.0@7777"});
    HostRun run = Search({"--threads", "256", "--timeout", "50", "discover:127.97.4.0"});
    auto counts = sim.Stop();
    EXPECT_EQ(CountWithPrefix(counts, "probes "), 254);
  }
  {
    // An off-path forger who never sees a request sends replies from an address that the sweep
    // asks, with the identifiers and sequence numbers that a fresh process would use first.
    SCOPED_TRACE("guessed identifiers and sequence numbers");
    Simulator sim({"--unsolicited-mask", "127.95.4.1=255.255.0.0", "--unsolicited-every", "2",
                   "--unsolicited-seconds", "5"});
    HostRun run = Search({"--threads", "256", "--timeout", "50", "discover:127.95.4.0"});
    auto counts = sim.Stop();
    EXPECT_EQ(run.results, (std::vector<int>{0}));
    EXPECT_GT(counts["unsolicited-masks 127.95.4.1"], 0) << "the forger was heard";
    EXPECT_FALSE(run.Logged("255.255.0.0")) << ::testing::PrintToString(run.log);
    EXPECT_EQ(CountWithPrefix(counts, "probes "), 254) << "the fallback /24";
  }
  {
    SCOPED_TRACE("unsolicited replies during a probe sweep");
    Simulator sim({"--answer", "127.98.0.250", "--unsolicited-mask", "127.98.0.1=255.255.0.0",
                   "--unsolicited-seconds", "5"});
    HostRun run = Search({"--threads", "8", "--timeout", "20", "net:127.98.0.0/255.255.255.0"});
    auto counts = sim.Stop();
    EXPECT_EQ(run.results, (std::vector<int>{0}));
    EXPECT_EQ(CountWithPrefix(counts, "probes 127.98.0."), 254) << "the whole sweep";
    EXPECT_EQ(run.devices, (Devices{Device("127.98.0.250")}));
  }
}

// A device that answers from an address it was not asked at is outside the search: dropped,
// counted once in the log.
TEST_P(SearchTest, AnswersFromAddressesOutsideTheSearchAreDropped) {
  Simulator sim({"--answer", "127.99.0.5", "--answer-from", "127.99.0.6=127.100.0.9"});
  HostRun run = Search({"net:127.99.0.0/255.255.255.0"});
  sim.Stop();
  EXPECT_EQ(run.results, (std::vector<int>{0}));
  EXPECT_EQ(run.devices, (Devices{Device("127.99.0.5")}));
  EXPECT_TRUE(run.Logged("Dropped 1 answers from addresses outside the search."))
      << ::testing::PrintToString(run.log);
}

// Addresses that the sweep never probes cannot answer: a network's own address and its broadcast
// address, and a target deleted before its turn.
TEST_P(SearchTest, AnswersFromAddressesTheSweepNeverProbedAreDropped) {
  Simulator sim({"--answer", "127.101.0.5", "--answer-from", "127.101.0.6=127.101.0.0",
                 "--answer-from", "127.101.0.7=127.101.0.255", "--answer-from",
                 "127.101.0.8=127.200.0.1"});
  // The extra host, 127.200.0.1, is listed after the network and deleted at the first progress.
  HostRun run = Search({"--threads", "8", "--timeout", "20", "--extra-hosts", "1", "--delete-extra",
                        "net:127.101.0.0/255.255.255.0"});
  auto counts = sim.Stop();
  EXPECT_EQ(run.results, (std::vector<int>{0}));
  EXPECT_TRUE(run.Has("deleted extra 0")) << ::testing::PrintToString(run.lines);
  EXPECT_EQ(counts["probes 127.200.0.1"], 0);
  EXPECT_EQ(run.devices, (Devices{Device("127.101.0.5")}));
  EXPECT_TRUE(run.Logged("Dropped 3 answers from addresses outside the search."))
      << ::testing::PrintToString(run.log);
}

// A device that answers over and over, 5,000 times a second, to a host whose callback takes a
// millisecond, brings at most two records for each try that it was sent; the rest are counted in
// one line, and the search and the other device are not disturbed.
TEST_P(SearchTest, OneAddressAnsweringOverAndOverBringsTwoRecordsPerTryAtMost) {
  Simulator sim({"--answer", "127.102.0.9", "--answer", "127.102.0.20", "--flood", "5000",
                 "--flood-from", "127.102.0.9/32", "--flood-seconds", "3"});
  HostRun run = Search({"--threads", "64", "--retries", "2", "--timeout", "1000", "--callback-us",
                        "1000", "net:127.102.0.0/255.255.255.192"});
  auto counts = sim.Stop();
  EXPECT_EQ(run.results, (std::vector<int>{0})) << ::testing::PrintToString(run.log);
  EXPECT_GT(counts["flood 127.102.0.9/32"], 100) << "the device answered over and over";
  EXPECT_GE(Reported(run, "127.102.0.9"), 1);
  EXPECT_LE(Reported(run, "127.102.0.9"), 4) << "two tries, two records each at the most";
  EXPECT_EQ(Reported(run, "127.102.0.20"), counts["probes 127.102.0.20"]);
  const bool summed = std::any_of(run.log.begin(), run.log.end(), [](const std::string& line) {
    return line.find(
               " repeated answers from 1 address beyond the records that their probes "
               "allow.") != std::string::npos;
  });
  EXPECT_TRUE(summed) << ::testing::PrintToString(run.log);
}

// Forged answers from outside the search, while a /22 is swept with a million more hosts listed
// (100,000 under Wine), deleted before their turn: the search finds every device at its end, or
// ends with 1 and says that the system dropped datagrams. Never 0 with a device missing.
TEST_P(SearchTest, AFloodOfForgedAnswersLosesNoDeviceUnnoticed) {
  const bool wine = GetParam() == Host::kWine;
  // Under Wine the receive path reads about 10,000 datagrams a second.
  const std::string rate = wine ? "4000" : "20000";
  Simulator sim({"--answer", "127.103.3.192/26", "--flood", rate, "--flood-from", "127.104.0.0/24",
                 "--flood-seconds", "8"});
  const long drops_before = ReceiveBufferDrops();
  HostRun run =
      Search({"--threads", "64", "--timeout", "100", "--extra-hosts", wine ? "100000" : "1000000",
              "--delete-extra", "net:127.103.0.0/255.255.252.0"});
  auto counts = sim.Stop();
  const long drops = ReceiveBufferDrops() - drops_before;
  ASSERT_EQ(run.results.size(), 1u) << ::testing::PrintToString(run.lines);
  long forged = 0;
  for (const std::string& d : run.devices) forged += d.rfind("127.104.", 0) == 0 ? 1 : 0;
  EXPECT_EQ(forged, 0);
  int missing = 0;
  for (int i = 192; i < 255; ++i) {
    const std::string address = "127.103.3." + std::to_string(i);
    EXPECT_GE(counts["probes " + address], 1) << address;
    if (Reported(run, address) == 0) ++missing;
  }
  std::cout << "flood datagrams " << counts["flood 127.104.0.0/24"]
            << ", dropped for a full receive buffer " << drops << ", devices missing " << missing
            << ", result " << run.results[0] << "\n";
  if (run.results[0] == 1) {
    // Only for a loss that the library could not rule out: the system said it dropped
    // datagrams, or the sockets still held some a second after the sweep.
    auto logged = [&](const std::string& text) {
      return std::any_of(run.log.begin(), run.log.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
      });
    };
    const bool dropped = logged("The system dropped ");
    const bool unread = logged("Datagrams were still waiting on the probe socket");
    EXPECT_TRUE(dropped || unread) << ::testing::PrintToString(run.log);
    if (dropped) {
      EXPECT_FALSE(wine) << "no drop counter there";
      EXPECT_GT(drops, 0) << "a drop that the system never made";
    }
    return;
  }
  EXPECT_EQ(run.results[0], 0);
  if (wine && drops > 0 && missing > 0) {
    GTEST_SKIP() << "the system dropped " << drops << " datagrams, which Windows Sockets cannot "
                 << "report: the machine is too busy for Wine to read " << rate
                 << " datagrams a second";
  }
  EXPECT_EQ(missing, 0) << "a search that lost devices ended with 0";
}

// With one unwinder in the process (Linux), a callback that throws ends its search as failed,
// with nothing left locked: the next search works.
TEST_P(SearchTest, CallbackThatThrowsFailsItsSearchAndTheNextOneWorks) {
  if (GetParam() == Host::kWine) {
    GTEST_SKIP() << "a DLL with its own unwinder cannot catch the host's exception: callbacks "
                    "must not throw there";
  }
  Simulator sim({"--answer", "127.74.0.2"});
  HostRun run = Search(
      {"--throw-on-device", "--search-twice", "--add-again", "net:127.74.0.0/255.255.255.248"});
  sim.Stop();
  EXPECT_EQ(run.results, (std::vector<int>{1, 0})) << ::testing::PrintToString(run.lines);
  EXPECT_TRUE(run.Logged("General failure in StartSearch()!!!"));
  EXPECT_EQ(run.devices, (Devices{Device("127.74.0.2"), Device("127.74.0.2")}));
}

// Answers that all come in the sweep's last wave end the search as soon as they are delivered:
// no wait for names that nobody asked for.
TEST_P(SearchTest, AnswersOfTheLastWaveEndTheSearchWithoutAWait) {
  Simulator sim({"--answer", "127.75.0.5", "--answer", "127.75.0.9"});
  HostRun run = Search({"--threads", "256", "--timeout", "300", "net:127.75.0.0/255.255.255.240"});
  sim.Stop();
  EXPECT_EQ(run.results, (std::vector<int>{0}));
  EXPECT_EQ(run.devices.size(), 2u);
  // One wave of 300 ms; a name wait's sleep would add a whole second.
  EXPECT_LT(SearchMs(run), 1000) << ::testing::PrintToString(run.lines);
}

}  // namespace
}  // namespace vorad::system_test
