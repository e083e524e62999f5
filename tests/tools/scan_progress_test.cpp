#include "scan_progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorad::scan {
namespace {

struct ProgressCase {
  bool names;
  std::vector<int> records;  // as the library sends them
  std::vector<int> overall;  // the bar after each
  bool sweep_done;
};

TEST(Progress, OneFigureThatNeverFallsAcrossTheSweepAndTheNameWait) {
  const ProgressCase cases[] = {
      // The name wait starts again from 0 after the sweep's last figure.
      {true, {0, 10, 50, 99, 0, 50, 100, 100}, {0, 9, 45, 89, 90, 95, 100, 100}, true},
      {true, {0, 50, 99, 100}, {0, 45, 89, 100}, true},
      {false, {0, 50, 99, 100}, {0, 50, 99, 100}, true},
      // Each target's sweep repeats the figure that it starts at.
      {false, {0, 33, 33, 66, 66, 99}, {0, 33, 33, 66, 66, 99}, false},
      // A name wait stopped before its end.
      {true, {0, 40, 0, 75}, {0, 36, 90, 97}, true},
  };
  for (const ProgressCase& c : cases) {
    Progress p(c.names);
    std::vector<int> overall;
    for (int r : c.records) {
      p.Record(r);
      overall.push_back(p.Overall());
    }
    EXPECT_EQ(overall, c.overall) << ::testing::PrintToString(c.records);
    EXPECT_EQ(p.SweepDone(), c.sweep_done) << ::testing::PrintToString(c.records);
  }
}

TEST(Progress, CountsTheAddressesThatTheSweepStarted) {
  Progress p(false);
  EXPECT_EQ(AddressesStarted(254, p, 0), 0u) << "no record: nothing started";
  p.Record(0);
  EXPECT_EQ(AddressesStarted(254, p, 0), 1u);
  EXPECT_EQ(AddressesStarted(254, p, 3), 3u) << "each device found was probed";
  p.Record(20);
  // 20 % is told just before the 52nd of 254 starts: 51 * 100 / 254 is the first to give 20.
  EXPECT_EQ(AddressesStarted(254, p, 0), 52u);
  p.Record(100);
  EXPECT_EQ(AddressesStarted(254, p, 0), 254u);
}

// A /16 stopped within its first window: the progress still says 0 %, but the window's probes
// had all started.
TEST(Progress, CountsTheFirstWindowOfAStoppedSweep) {
  Progress p(false);
  EXPECT_EQ(AddressesStartedAtLeast(65534, p, 0, 256), 0u) << "no record: nothing started";
  p.Record(0);
  EXPECT_EQ(AddressesStartedAtLeast(65534, p, 3, 256), 256u);
  EXPECT_EQ(AddressesStartedAtLeast(65534, p, 3, 0), 3u) << "no window known: the devices";
  EXPECT_EQ(AddressesStartedAtLeast(100, p, 0, 256), 100u) << "never more than the total";
  p.Record(20);
  EXPECT_EQ(AddressesStartedAtLeast(65534, p, 0, 256), 13108u) << "the progress tells more";
}

}  // namespace
}  // namespace vorad::scan
