#include "scan_plan.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "scan_options.h"
#include "scan_progress.h"

namespace vorad::scan {
namespace {

bool FakeResolve(const std::string& name, std::vector<uint32_t>* addresses, std::string* reason) {
  static const std::map<std::string, std::vector<uint32_t>> kNames = {
      {"printer.lab", {0x0A000005}}, {"pair.lab", {0x0A000005, 0x0A000006}}};
  auto it = kNames.find(name);
  if (it == kNames.end()) {
    *reason = "Name or service not known";
    return false;
  }
  *addresses = it->second;
  return true;
}

Plan MakeOrFail(const Settings& s, const std::string& input = "") {
  std::istringstream in(input);
  Plan plan;
  std::string error;
  EXPECT_TRUE(MakePlan(s, FakeResolve, in, &plan, &error)) << error;
  return plan;
}

std::vector<std::string> Sequence(const Plan& plan) {
  std::vector<std::string> out;
  ForEachProbedAddress(plan, [&](uint32_t a) { out.push_back(Dotted(a)); });
  return out;
}

std::vector<std::string> Hosts(uint32_t first, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(Dotted(first + static_cast<uint32_t>(i)));
  return out;
}

// An address that several targets name is probed once, where the first of them puts it.
TEST(SearchPlan, ProbesEachAddressOnceInTheOrderOfTheTargets) {
  Settings s;
  s.targets = {"10.0.0.5", "10.0.0.4-8", "printer.lab", "pair.lab", "10.0.0.6"};
  s.target_files = {"-"};
  s.exclude_files = {};
  Plan plan = MakeOrFail(s, "10.0.0.7\n10.0.0.9 # the last one\n");
  EXPECT_EQ(Sequence(plan), (std::vector<std::string>{"10.0.0.5", "10.0.0.4", "10.0.0.6",
                                                      "10.0.0.7", "10.0.0.8", "10.0.0.9"}));
  EXPECT_EQ(plan.workload.addresses, 6u);
  EXPECT_TRUE(plan.exact);
  ASSERT_EQ(plan.targets.size(), 7u) << "every target as written, even when nothing is left";
  EXPECT_TRUE(plan.targets[2].targets.empty());
  EXPECT_EQ(plan.notes.front(),
            "'10.0.0.4-8': 1 of its 5 addresses named by an earlier target, "
            "probed once");

  // A network that holds an earlier host keeps the rest of its addresses, in their order.
  s = Settings();
  s.targets = {"10.0.1.77", "10.0.1.0/24", "10.0.1.0/24"};
  plan = MakeOrFail(s);
  const std::vector<std::string> sequence = Sequence(plan);
  ASSERT_EQ(sequence.size(), 254u);
  EXPECT_EQ(sequence[0], "10.0.1.77");
  EXPECT_EQ(sequence[1], "10.0.1.1");
  EXPECT_EQ(std::count(sequence.begin(), sequence.end(), "10.0.1.77"), 1);
  EXPECT_TRUE(std::is_sorted(sequence.begin() + 1, sequence.end(), [](auto& a, auto& b) {
    uint32_t x = 0, y = 0;
    ParseDotted(a, &x);
    ParseDotted(b, &y);
    return x < y;
  }));
}

TEST(SearchPlan, LearnsTheMaskOfANetworkOnce) {
  Settings s;
  s.discover = {"172.16.0.0", "172.17.0.0", "172.16.0.0"};
  const Plan plan = MakeOrFail(s);
  EXPECT_EQ(plan.workload.learnt_networks, 2u);
  EXPECT_EQ(plan.workload.mask_sweeps.size(), 2u);
  EXPECT_TRUE(plan.targets.back().targets.empty());
  EXPECT_FALSE(plan.exact);
}

TEST(SearchPlan, ExcludesFromListsAndFilesAndSaysWhereAnExclusionIsWrong) {
  Settings s;
  s.targets = {"10.0.0.0/29"};
  s.exclude = {"10.0.0.2"};
  s.exclude_files = {"-"};
  Plan plan = MakeOrFail(s, "# never these\n10.0.0.4-5\nprinter.lab\n");
  EXPECT_EQ(Sequence(plan), (std::vector<std::string>{"10.0.0.1", "10.0.0.3", "10.0.0.6"}));

  std::istringstream in("10.0.0.300\n");
  std::string error;
  EXPECT_FALSE(MakePlan(s, FakeResolve, in, &plan, &error));
  EXPECT_EQ(error, "standard input: '10.0.0.300': not an IPv4 address (a.b.c.d)");

  s.exclude_files = {};
  s.exclude = {"10.0.0.0/29"};
  EXPECT_FALSE(MakePlan(s, FakeResolve, in, &plan, &error));
  EXPECT_EQ(error, "nothing to search: every address of the targets is excluded");

  s.exclude_files = {"no-such-file.txt"};
  EXPECT_FALSE(MakePlan(s, FakeResolve, in, &plan, &error));
  EXPECT_EQ(error.rfind("cannot read the exclusion file no-such-file.txt: ", 0), 0u) << error;
}

// A file of more exclusions than are held before they are merged: none is lost on the way, and
// the second pass of a target takes out those of earlier targets as before.
TEST(SearchPlan, ManyExclusionsAreMergedAsTheyComeAndKeepEveryOne) {
  std::string lines;
  for (int copy = 0; copy < 2; ++copy) {
    for (uint32_t a = 0; a < (1u << 20); a += 2) lines += Dotted(0x0A000000u + a) + "\n";
  }
  for (uint32_t a = 0; a < 200000; a += 2) lines += Dotted(0x0A000000u + a) + "\n";
  Settings s;
  s.targets = {"10.0.0.0/12", "10.0.0.0/24"};
  s.exclude_files = {"-"};
  Plan plan = MakeOrFail(s, lines);
  EXPECT_EQ(plan.workload.addresses, 524287u) << "the odd addresses of the /12 but its last";
  uint64_t odd = 0, count = 0;
  ForEachProbedAddress(plan, [&](uint32_t a) { odd += a & 1u, ++count; });
  EXPECT_EQ(odd, count);
  ASSERT_EQ(plan.targets.size(), 2u);
  EXPECT_TRUE(plan.targets[1].targets.empty()) << "its addresses were named or excluded";
}

// The library's filter of mask sweeps, counted without walking the range.
TEST(SearchPlan, CountsTheAddressesThatAMaskSweepAsks) {
  for (uint32_t network : {0xC0A80100u /* 192.168.1.0 */, 0xAC100000u /* 172.16.0.0, 2^20 */,
                           0x7F4D0800u /* 127.77.8.0 */, 0x0A400000u /* 10.64.0.0, 2^22 */,
                           0xE0010000u /* 224.1.0.0 */, 0x0A000001u, 0x0A000002u, 0x0A0000FCu}) {
    const uint64_t size = uint64_t{network & (~network + 1)};
    uint64_t brute = 0;
    for (uint64_t a = uint64_t{network} + 1; size >= 4 && a + 1 < network + size; ++a) {
      brute += PassesSweepFilter(static_cast<uint32_t>(a));
    }
    EXPECT_EQ(MaskSweepAddresses(network), brute) << Dotted(network);
  }
  EXPECT_EQ(MaskSweepAddresses(0xC0A80100u), 254u);
  EXPECT_EQ(MaskSweepAddresses(0x7F4D0800u), 2032u) << "8 blocks of 254";
}

struct EstimateCase {
  std::vector<std::string> targets, exclude, discover;
  bool host_masks;
  Effort effort;
  uint64_t addresses;
  double seconds;  // the worst case: ceil(addresses / at once) waves, plus the mask sweeps
};

// With one window across the targets, hosts, ranges and the pieces that an exclusion leaves
// share the waves; a mask sweep is waited out on its own.
TEST(SearchPlan, TheWorstCaseIsTheWindowsWavesPlusTheMaskSweeps) {
  std::vector<std::string> hosts300 = Hosts(0x0A000101u, 300);  // 10.0.1.1 on
  std::vector<std::string> hosts256 = Hosts(0x0A010001u, 256);  // 10.1.0.1 on
  const EstimateCase cases[] = {
      {{"10.0.0.0/24"}, {}, {}, false, {256, 500, 2}, 254, 1.0},
      // 9 library targets, one wave.
      {{"10.0.0.0/24"}, {"10.0.0.11"}, {}, false, {256, 500, 2}, 253, 1.0},
      {{"10.0.0.0/24"}, {"10.0.0.11"}, {}, false, {64, 1000, 1}, 253, 4.0},
      {hosts300, {}, {}, false, {64, 1000, 1}, 300, 5.0},
      {hosts256, {}, {}, false, {256, 500, 2}, 256, 1.0},
      {{"10.0.0.8-15"}, {}, {}, false, {4, 100, 1}, 8, 0.2},
      {{"10.0.0.8-16", "10.0.0.16"}, {}, {}, false, {4, 100, 3}, 9, 0.9},
      {{"10.0.0.0/16"}, {"10.0.128.0/17"}, {}, false, {1024, 100, 1}, 32767, 3.2},
      // 254 mask requests in 4 waves, then 254 known and a /24 in 8 waves.
      {{"10.0.0.0/24"}, {}, {"192.168.1.0"}, false, {64, 1000, 1}, 254, 12.0},
      // Two host mask sweeps of a wave each; the hosts' one /24 joins the window.
      {{"10.0.0.5", "10.0.0.6"}, {}, {}, true, {64, 1000, 1}, 2, 2.0 + 4.0},
  };
  for (const EstimateCase& c : cases) {
    Settings s;
    s.targets = c.targets;
    s.exclude = c.exclude;
    s.discover = c.discover;
    s.host_masks = c.host_masks;
    const Plan plan = MakeOrFail(s);
    EXPECT_EQ(plan.workload.addresses, c.addresses) << c.targets.front();
    EXPECT_DOUBLE_EQ(WorstCaseSeconds(plan.workload, c.effort), c.seconds) << c.targets.front();
  }
}

TEST(WorstCase, SaysWhatItCountsAndWhatComesOnTop) {
  Workload plain;
  plain.addresses = 254;
  EXPECT_EQ(WorstCaseText(plain, {64, 1000, 1}, false),
            "up to 4.0 s: 254 addresses, 64 at once, 1 try of 1000 ms");
  Workload learnt;
  learnt.addresses = 1;
  learnt.learnt_networks = 2;
  learnt.mask_sweeps = {254, 2032};
  EXPECT_EQ(WorstCaseText(learnt, {10, 2000, 2}, true),
            "up to 1124 s: 1 address and 2 networks whose masks are learnt, counted as /24s, 10 "
            "at once, 2 tries of 2000 ms; learning the masks first takes up to 920 s of it (2286 "
            "requests), and a mask wider than /24 takes longer; then the name lookups");
}

// Targets on an attached link and beyond a router are counted apart, the host's own left out;
// each kind's time is its pacing's, never less than the window's.
TEST(WorstCase, PacedAddressesTakeTheirPacesTime) {
  LinkView view;
  view.networks = {{0x0A140001u, 0xFFFF0000u}};                    // 10.20.0.1/16
  view.is_local = [](uint32_t a) { return a >> 8 == 0xC63364u; };  // 198.51.100.0/24
  const auto work_of = [&](const std::vector<SearchAddress>& targets, bool arp) {
    Workload work;
    for (const SearchAddress& t : targets) work.addresses += ProbedCount(t);
    view.arp = arp;
    ClassifyWorkload(&work, {targets}, view);
    return work;
  };
  const SearchAddress link20 = {0x0A140000u, 0xFFFFF000u, AD_TYPE_SUBNET};  // 4094 on the link
  const SearchAddress far18 = {0x0A1E0000u, 0xFFFFC000u, AD_TYPE_SUBNET};   // 16382 beyond
  const SearchAddress own = {0x0A140001u, 0xFFFFFFFFu, AD_TYPE_HOST};
  const SearchAddress routed_to_lo = {0xC6336400u, 0xFFFFFF00u, AD_TYPE_SUBNET};
  const Workload mixed = work_of({link20, far18, own, routed_to_lo}, false);
  EXPECT_EQ(mixed.on_link, 4094u);
  EXPECT_EQ(mixed.beyond, 16382u);
  const Effort defaults = {256, 500, 2};
  const struct {
    const char* name;
    Workload work;
    Effort effort;
    double seconds;
  } cases[] = {
      // Two ARP requests for each of 4094 at 5,000 a second, the last one's waits, the answered
      // ones' tries.
      {"on the link with ARP", work_of({link20}, true), defaults, 2 * 4094 / 5000.0 + 2.0},
      // 256 sends waiting on resolution, each 3.5 s at the most, and the last one's tries.
      {"on the link without ARP", work_of({link20}, false), defaults, 4094 * 3.5 / 256 + 1.0},
      // 50 at once, then 150 a second, and the last one's tries.
      {"beyond a router", work_of({far18}, false), defaults, (16382 - 50) / 150.0 + 1.0},
      {"beyond a router, a slow window", work_of({far18}, false), {16, 1000, 1}, 1024.0},
      {"the host's own", work_of({own, routed_to_lo}, true), defaults, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(WorstCaseSeconds(c.work, c.effort), c.seconds, 1e-9) << c.name;
  }
}

TEST(WorstCase, TheTimeLeftFollowsTheWindowFromWhereTheSweepStands) {
  Workload work;
  work.addresses = 65534;  // 64 waves of 1024 at 100 ms: 6.4 s
  const Effort effort = {1024, 100, 1};
  SearchState state;
  state.elapsed = 0.3;
  EXPECT_DOUBLE_EQ(RemainingSeconds(work, effort, state), 6.4) << "no record yet: all of it";
  state.sweep_elapsed = 2.0;
  state.started = 40960;  // in the 40th wave, which the schedule reaches at 3.9 s
  EXPECT_NEAR(RemainingSeconds(work, effort, state), 2.5, 1e-9) << "ahead of the schedule";
  state.started = 10000;  // in the 10th wave
  EXPECT_NEAR(RemainingSeconds(work, effort, state), 4.4, 1e-9) << "behind: the clock bounds it";
  state.sweep_elapsed = 9.0;
  EXPECT_DOUBLE_EQ(RemainingSeconds(work, effort, state), 0.0);

  // A /24 at 256 at once starts every address at once and then waits out the tries.
  work.addresses = 254;
  state = SearchState();
  state.sweep_elapsed = 0.25;
  state.started = 254;
  EXPECT_DOUBLE_EQ(RemainingSeconds(work, {256, 500, 2}, state), 0.75);

  // Mask sweeps come first; the window is still all to come.
  work.mask_sweeps = {254};
  state = SearchState();
  state.elapsed = 1.5;
  EXPECT_DOUBLE_EQ(RemainingSeconds(work, {64, 1000, 1}, state), 4.0 + 4.0 - 1.5);
  state.elapsed = 7.0;
  EXPECT_DOUBLE_EQ(RemainingSeconds(work, {64, 1000, 1}, state), 4.0);

  // A learnt network's size is known only to the library's figure.
  work.learnt_networks = 1;
  state.sweep_elapsed = 0.3;
  state.sweep_percentage = 10;
  EXPECT_LT(RemainingSeconds(work, {64, 200, 1}, state), 0) << "too early to tell";
  state.sweep_elapsed = 0.8;
  state.sweep_percentage = 20;
  EXPECT_DOUBLE_EQ(RemainingSeconds(work, {64, 200, 1}, state), 0.8 * 4 + 0.2);

  // The name wait: a guess from its own progress, once there is some.
  state.sweep_done = true;
  state.name_percentage = 1;
  state.name_elapsed = 3.0;
  EXPECT_LT(RemainingSeconds(work, effort, state), 0);
  state.name_percentage = 50;
  EXPECT_DOUBLE_EQ(RemainingSeconds(work, effort, state), 3.0);
}

TEST(ProgressBar, FitsTheTerminalAndDropsWhatMattersLeast) {
  for (int columns : {1, 5, 10, 20, 30, 40, 60, 80, 200}) {
    const std::string line = BarLine(45, 3, 12.5, 3.3, columns);
    EXPECT_LT(line.size(), static_cast<std::size_t>(std::max(columns, 1))) << columns;
    if (columns >= 10) {
      EXPECT_NE(line.find("45%"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(BarLine(45, 3, 12.5, 3.3, 80),
            "[#########...........]   45%  3 devices  12.5 s  ETA 3.3 s");
  EXPECT_EQ(BarLine(45, 3, 12.5, 3.3, 40), "[####.....]   45%  3 devices  ETA 3.3 s");
  EXPECT_EQ(BarLine(45, 3, 12.5, 3.3, 20), "[####.......]   45%");
  EXPECT_EQ(BarLine(45, 3, 12.5, 3.3, 12), " 45%");
  EXPECT_EQ(BarLine(100, 1, 1, -1, 80), "[####################]  100%  1 device  1.0 s");
}

}  // namespace
}  // namespace vorad::scan
