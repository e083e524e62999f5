/*
 * Pins down the arithmetic that decides which addresses a sweep visits, and the percentage
 * reported while names are awaited. The functions are called directly with tables of values, so no
 * socket or thread is involved. The first three tests cover the size, filter and mask rules one at
 * a time; the bounds test then checks the range that results for each mode and type of entry.
 */
#include "session/sweep_bounds.h"

#include <gtest/gtest.h>

#include "search/search_driver.h"

namespace vorad {
namespace {

// Puts the first octet in the highest bits, so that adding 1 to a value gives the next address.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

TEST(RangeSweepTest, AddressCountIsTheLowestSetBit) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {Ip(255, 255, 255, 0), 256},
      {Ip(255, 255, 0, 0), 65536},
      {Ip(255, 255, 255, 252), 4},
      {Ip(255, 255, 255, 255), 0},
      {0, 0},
      {0x80000000u, 0x80000000u},
      {Ip(192, 168, 1, 0), 256},
      {Ip(10, 0, 0, 0), 1u << 25},
      {Ip(255, 255, 255, 254), 2},
      {Ip(127, 20, 4, 0), 1024},
  };
  for (auto [value, count] : cases) EXPECT_EQ(AddressCount(value), count) << std::hex << value;
}

TEST(RangeSweepTest, FilterSkipsNetworkAndBroadcastLookingAddresses) {
  const std::pair<uint32_t, bool> cases[] = {
      {Ip(192, 168, 1, 255), true}, {Ip(192, 168, 0, 7), true},     {Ip(172, 16, 255, 9), true},
      {Ip(10, 0, 3, 4), true},      {Ip(10, 255, 1, 1), true},      {Ip(192, 168, 1, 0), true},
      {Ip(10, 1, 1, 0), true},      {Ip(224, 1, 1, 0), false},      {Ip(192, 168, 1, 1), false},
      {Ip(10, 1, 1, 1), false},     {Ip(198, 51, 100, 254), false},
  };
  for (auto [address, filtered] : cases) {
    EXPECT_EQ(IsAddressFiltered(address), filtered) << std::hex << address;
  }
}

TEST(RangeSweepTest, LearntMaskIsUsedOnlyWhenValidForTheNetwork) {
  const struct {
    uint32_t network, mask, used;
  } cases[] = {
      {Ip(127, 20, 4, 0), Ip(255, 255, 252, 0), Ip(255, 255, 252, 0)},
      {Ip(10, 1, 2, 3), Ip(255, 255, 0, 0), Ip(255, 255, 0, 0)},
      {Ip(10, 0, 0, 0), Ip(128, 0, 0, 0), kDefaultMask},       // shorter than class A allows
      {Ip(192, 168, 1, 0), Ip(255, 255, 0, 0), kDefaultMask},  // shorter than class C allows
      {Ip(10, 0, 0, 0), Ip(255, 0, 255, 0), kDefaultMask},     // not contiguous
      {Ip(10, 0, 0, 0), 0, kDefaultMask},
      {Ip(127, 1, 0, 0), 0xFFFFFFFFu, kDefaultMask},  // no host between network and broadcast
      {Ip(127, 1, 0, 0), 0xFFFFFFFEu, kDefaultMask},
      {Ip(127, 1, 0, 0), 0xFFFFFFFCu, 0xFFFFFFFCu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UsableLearnedMask(c.network, c.mask), c.used) << std::hex << c.mask;
  }
}

// What each kind of sweep visits: the network of the entry's address AND its mask, from the
// address after its network address to the one before its broadcast address.
TEST(RangeSweepTest, BoundsOfEachKindOfSweep) {
  const struct {
    const char* name;
    SweepMode mode;
    SearchAddress entry;
    bool local;
    uint32_t first, count;
    bool filtered;
  } cases[] = {
      {"host",
       SweepMode::AD_SWEEP_PROBE,
       {Ip(127, 1, 2, 3), 0, AD_TYPE_HOST},
       false,
       Ip(127, 1, 2, 3),
       1,
       false},
      {"/24",
       SweepMode::AD_SWEEP_PROBE,
       {Ip(127, 1, 2, 0), Ip(255, 255, 255, 0), AD_TYPE_SUBNET},
       false,
       Ip(127, 1, 2, 1),
       254,
       false},
      {"/22",
       SweepMode::AD_SWEEP_PROBE,
       {Ip(127, 20, 4, 0), Ip(255, 255, 252, 0), AD_TYPE_SUBNET},
       false,
       Ip(127, 20, 4, 1),
       1022,
       false},
      {"/24 of an address inside it",
       SweepMode::AD_SWEEP_PROBE,
       {Ip(127, 1, 0, 128), Ip(255, 255, 255, 0), AD_TYPE_SUBNET},
       false,
       Ip(127, 1, 0, 1),
       254,
       false},
      {"learnt /21 wider than the address's alignment",
       SweepMode::AD_SWEEP_PROBE,
       {Ip(127, 92, 4, 0), Ip(255, 255, 248, 0), AD_TYPE_SUBNET},
       false,
       Ip(127, 92, 0, 1),
       2046,
       false},
      {"learnt /16 of a /17-aligned address",
       SweepMode::AD_SWEEP_PROBE,
       {Ip(127, 1, 128, 0), Ip(255, 255, 0, 0), AD_TYPE_SUBNET},
       false,
       Ip(127, 1, 0, 1),
       65534,
       false},
      {"/31",
       SweepMode::AD_SWEEP_PROBE,
       {Ip(127, 1, 2, 2), 0xFFFFFFFEu, AD_TYPE_SUBNET},
       false,
       0,
       0,
       false},
      {"/32",
       SweepMode::AD_SWEEP_PROBE,
       {Ip(127, 1, 2, 2), 0xFFFFFFFFu, AD_TYPE_SUBNET},
       false,
       0,
       0,
       false},
      {"local network",
       SweepMode::AD_SWEEP_PROBE,
       {Ip(198, 51, 100, 0), Ip(255, 255, 255, 0), AD_TYPE_SUBNET},
       true,
       Ip(198, 51, 100, 1),
       254,
       true},
      {"mask discovery",
       SweepMode::AD_SWEEP_DISCOVER_MASK,
       {Ip(127, 20, 4, 0), 0, AD_TYPE_DISCOVER_MASK},
       false,
       Ip(127, 20, 4, 1),
       1022,
       true},
      {"host's mask",
       SweepMode::AD_SWEEP_HOST_MASK,
       {Ip(127, 40, 1, 9), 0, AD_TYPE_HOST},
       false,
       Ip(127, 40, 1, 9),
       1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<SweepBounds> bounds = BoundsOfSweep(c.mode, c.entry, c.local);
    // A /31 or /32 still gives bounds, with a count of 0; only an entry that cannot be swept gives
    // none.
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->count, c.count);
    // With nothing to visit the first address has no meaning, so it is not compared.
    if (c.count) {
      EXPECT_EQ(bounds->first, c.first);
    }
    EXPECT_EQ(bounds->filtered, c.filtered);
  }
  EXPECT_FALSE(BoundsOfSweep(SweepMode::AD_SWEEP_PROBE, {Ip(127, 1, 2, 3), 0, 7}, false))
      << "an unknown type is not swept";
}

// With 97 names and none pending the result is 99, since the division comes before the
// multiplication and what it loses is cut off; 100 * 97 / 97 would give 100. A highest count of 0
// gives 0 instead of dividing by it.
TEST(SearchDriverTest, NameWaitPercentageTakesTheQuotientFirst) {
  const struct {
    int32_t highest, pending, percentage;
  } cases[] = {
      {4, 4, 0}, {4, 3, 25}, {4, 1, 75}, {4, 0, 100}, {97, 0, 99}, {0, 0, 0}, {3, 1, 66},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NameWaitPercentage(c.highest, c.pending), c.percentage)
        << c.highest << " " << c.pending;
  }
}

}  // namespace
}  // namespace vorad
