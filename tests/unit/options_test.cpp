#include "frame/options.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vorad {
namespace {

// Field order follows the SetOptions and GetOptions arguments, so brace-initialised expectations
// read threads, retries, timeout, level. The settings record uses a different order.
struct Options4 {
  uint32_t threads, retries, timeout, level;
  bool operator==(const Options4& o) const {
    return threads == o.threads && retries == o.retries && timeout == o.timeout && level == o.level;
  }
};

// Lets a failed EXPECT_EQ print named values; GoogleTest finds it through argument-dependent
// lookup, so it must stay in the namespace of Options4.
std::ostream& operator<<(std::ostream& out, const Options4& o) {
  return out << "threads " << o.threads << " retries " << o.retries << " timeout " << o.timeout
             << " level " << o.level;
}

Options4 Current() {
  Options4 o{};
  GetOptions(&o.threads, &o.retries, &o.timeout, &o.level);
  return o;
}

// Timeout comes before retries here, the reverse of Options4. The two zeros fill the level bounds,
// which are output fields.
SettingsRecord Record(uint32_t command, uint32_t level = 0, uint32_t threads = 0,
                      uint32_t timeout = 0, uint32_t retries = 0) {
  return SettingsRecord{command, level, 0, 0, threads, timeout, retries};
}

class OptionsTest : public ::testing::Test {
 protected:
  // Options outlive a test, so they are reset here. Four sevens also make any write by a refused
  // call visible.
  void SetUp() override { SetOptions(7, 7, 7, 7); }
};

TEST_F(OptionsTest, SetAndGetKeepTheirOwnArgumentOrder) {
  SetOptions(20, 3, 1000, 4);
  EXPECT_EQ(Current(), (Options4{20, 3, 1000, 4}));

  SettingsRecord out;
  // A non-zero fill exposes bytes that the call leaves alone, and the 99s in the input would show
  // up if they were copied across.
  std::memset(&out, 0xAB, sizeof(out));
  SettingsRecord in = Record(AD_GET_SETTINGS, 99, 99, 99, 99);
  uint16_t size = sizeof(SettingsRecord);
  ASSERT_EQ(AdvancedSettings(&in, &out, &size), 0);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&out);
  // Reads a little-endian word at a byte offset, which pins the record's binary layout
  // independently of its field names.
  auto word = [&](int offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
           uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24;
  };
  EXPECT_EQ(word(4), 4u);
  EXPECT_EQ(word(8), 1u);
  EXPECT_EQ(word(12), 10u);
  EXPECT_EQ(word(16), 20u);
  EXPECT_EQ(word(20), 1000u);
  EXPECT_EQ(word(24), 3u);
  EXPECT_EQ(out.Command, 0xABABABABu) << "the command field is never written";
}

TEST_F(OptionsTest, SizeBelowTheRecordIsRefusedWithNothingWritten) {
  SettingsRecord in = Record(AD_APPLY_LEVEL, 6);
  SettingsRecord out;
  std::memset(&out, 0xCD, sizeof(out));
  SettingsRecord before = out;
  // One byte short of the 28-byte record.
  uint16_t size = 27;
  EXPECT_EQ(AdvancedSettings(&in, &out, &size), 1);
  EXPECT_EQ(size, 27);
  EXPECT_EQ(std::memcmp(&out, &before, sizeof(out)), 0);
  EXPECT_EQ(Current(), (Options4{7, 7, 7, 7}));
}

TEST_F(OptionsTest, LargerSizeIsSetToTheRecordSize) {
  SettingsRecord in = Record(AD_GET_SETTINGS), out{};
  uint16_t size = 100;
  EXPECT_EQ(AdvancedSettings(&in, &out, &size), 0);
  EXPECT_EQ(size, 28);
}

TEST_F(OptionsTest, UnknownCommandIsRefusedAfterTheLevelBounds) {
  SettingsRecord in = Record(999, 5, 1, 1, 1), out{};
  uint16_t size = 28;
  EXPECT_EQ(AdvancedSettings(&in, &out, &size), 1);
  EXPECT_EQ(size, 28);
  EXPECT_EQ(out.MinLevel, 1u);
  EXPECT_EQ(out.MaxLevel, 10u);
  EXPECT_EQ(out.MaxThreads, 0u);
  EXPECT_EQ(Current(), (Options4{7, 7, 7, 7}));
}

TEST_F(OptionsTest, SetSettingsStoresTheFieldsWithoutAPreset) {
  SettingsRecord in = Record(AD_SET_SETTINGS, 3, 5, 1500, 4), out{};
  uint16_t size = 28;
  EXPECT_EQ(AdvancedSettings(&in, &out, &size), 0);
  // The record's level 3, threads 5, timeout 1500 and retries 4 reappear here in Options4 order.
  EXPECT_EQ(Current(), (Options4{5, 4, 1500, 3}));
  EXPECT_EQ(out.MaxThreads, 0u) << "404 writes nothing but the size and the level bounds";
}

struct LevelCase {
  uint32_t level;
  uint32_t threads, timeout, retries;
};

void PrintTo(const LevelCase& c, std::ostream* out) {
  *out << "level " << c.level;
}

class ApplyLevelTest : public OptionsTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(ApplyLevelTest, OneRecordTakesThePresetIntoRecordAndOptions) {
  const LevelCase& c = GetParam();
  // Threads and timeout of 1 match no preset, so leftovers fail at every level; a leftover retry
  // count shows only at levels 6 to 10, whose preset is 2.
  SettingsRecord record = Record(AD_APPLY_LEVEL, c.level, 1, 1, 1);
  uint16_t size = 28;
  ASSERT_EQ(AdvancedSettings(&record, &record, &size), 0);
  EXPECT_EQ(record.SearchLevel, c.level);
  EXPECT_EQ(record.MaxThreads, c.threads);
  EXPECT_EQ(record.TimeoutMs, c.timeout);
  EXPECT_EQ(record.Retries, c.retries);
  EXPECT_EQ(Current(), (Options4{c.threads, c.retries, c.timeout, c.level}));
}

// Levels 0, 11 and 0xFFFFFFFF lie outside 1 to 10: they get 10 threads, 2000 and 1 retry, yet the
// level itself is kept unclamped.
INSTANTIATE_TEST_SUITE_P(Presets, ApplyLevelTest,
                         ::testing::Values(LevelCase{1, 64, 1000, 1}, LevelCase{2, 64, 2000, 1},
                                           LevelCase{3, 58, 2000, 1}, LevelCase{4, 50, 2000, 1},
                                           LevelCase{5, 42, 2000, 1}, LevelCase{6, 34, 2000, 2},
                                           LevelCase{7, 26, 2000, 2}, LevelCase{8, 18, 2000, 2},
                                           LevelCase{9, 10, 2000, 2}, LevelCase{10, 10, 3000, 2},
                                           LevelCase{0, 10, 2000, 1}, LevelCase{11, 10, 2000, 1},
                                           LevelCase{0xFFFFFFFFu, 10, 2000, 1}));

TEST_F(OptionsTest, ApplyLevelWithTwoRecordsShowsThePresetButStoresTheInput) {
  SettingsRecord in = Record(AD_APPLY_LEVEL, 6, 11, 222, 3), out{};
  uint16_t size = 28;
  ASSERT_EQ(AdvancedSettings(&in, &out, &size), 0);
  EXPECT_EQ(out.SearchLevel, 6u);
  EXPECT_EQ(out.MaxThreads, 34u);
  EXPECT_EQ(out.TimeoutMs, 2000u);
  EXPECT_EQ(out.Retries, 2u);
  EXPECT_EQ(Current(), (Options4{11, 3, 222, 6}));
  EXPECT_EQ(in.MaxThreads, 11u) << "the input record is only read";
}

struct EffortCase {
  const char* name;
  SearchEffort start;
  uint32_t retries, timeout;            // set under the running search
  uint32_t held_retries, held_timeout;  // what its probes read
};

// What a probe reads under a running search stays within the range of the search's own start
// values and the level presets (1 or 2 tries, 1000 to 3000 ms).
TEST_F(OptionsTest, ChangesUnderASearchStayWithinItsStartValuesAndThePresets) {
  const EffortCase cases[] = {
      {"no try and no wait", {2, 100}, 0, 0, 1, 100},
      {"within the presets", {1, 2000}, 2, 1500, 2, 1500},
      {"beyond the presets", {2, 100}, 5, 0x7FFFFFFF, 2, 3000},
      {"below a short start", {3, 400}, 1, 20, 1, 400},
      {"a start beyond the presets bounds itself",
       {12, 0xFFFFFFFF},
       20,
       0xFFFFFFFF,
       12,
       0xFFFFFFFF},
      {"a search started without tries may stay without", {0, 100}, 0, 100, 0, 100},
  };
  for (const EffortCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetOptions(64, c.retries, c.timeout, 5);
    EXPECT_EQ(RetriesNow(c.start), c.held_retries);
    EXPECT_EQ(TimeoutNow(c.start), c.held_timeout);
  }
}

}  // namespace
}  // namespace vorad
