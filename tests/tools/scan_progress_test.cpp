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

TEST(WorstCase, WaitsOutEveryTryOfEveryRoundOfProbes) {
  EXPECT_EQ(WorstCaseText(254, 0, {64, 1000, 1}, false),
            "up to 4.0 s: 254 addresses, 64 at once, 1 try of 1000 ms");
  EXPECT_DOUBLE_EQ(WorstCaseSeconds(254, {256, 500, 2}), 1.0);
  EXPECT_DOUBLE_EQ(WorstCaseSeconds(65534, {256, 500, 2}), 256.0);
  EXPECT_EQ(WorstCaseText(1, 2, {10, 2000, 2}, true),
            "up to 4.0 s: 1 address, 10 at once, 2 tries of 2000 ms; first the masks of 2 networks "
            "are learnt, then each is swept: up to 104 s more each as the fallback /24, longer "
            "for a wider mask; then the name lookups");
  EXPECT_EQ(WorstCaseText(254, 1, {64, 1000, 1}, false),
            "up to 4.0 s: 254 addresses, 64 at once, 1 try of 1000 ms; first the mask of 1 network "
            "is learnt, then it is swept: up to 4.0 s more as the fallback /24, longer for a "
            "wider mask");
}

TEST(WorstCase, TheTimeLeftIsNeverMoreThanTheWorstCaseLeft) {
  EXPECT_DOUBLE_EQ(RemainingSeconds(50, 1.0, 10.0), 1.0);
  EXPECT_DOUBLE_EQ(RemainingSeconds(10, 1.0, 4.0), 3.0) << "the linear guess, 9 s, is capped";
  EXPECT_DOUBLE_EQ(RemainingSeconds(1, 0.2, 4.0), 3.8) << "too early to guess";
  EXPECT_LT(RemainingSeconds(1, 0.2, 0), 0) << "nothing to tell";
  EXPECT_DOUBLE_EQ(RemainingSeconds(100, 3.0, 4.0), 0);
}

}  // namespace
}  // namespace vorad::scan
