#include "frame/options.h"

#include <algorithm>

namespace vorad {

namespace {

struct LevelPreset {
  uint32_t max_threads;
  uint32_t timeout_ms;
  uint32_t retries;
};

// Rows for levels 1 to 10, then the row for every other level.
constexpr LevelPreset kLevelPresets[] = {
    {64, 1000, 1}, {64, 2000, 1}, {58, 2000, 1}, {50, 2000, 1}, {42, 2000, 1}, {34, 2000, 2},
    {26, 2000, 2}, {18, 2000, 2}, {10, 2000, 2}, {10, 3000, 2}, {10, 2000, 1},
};
constexpr uint32_t kMinLevel = 1;
constexpr uint32_t kMaxLevel = 10;
constexpr uint16_t kSettingsRecordSize = sizeof(SettingsRecord);

struct PresetRange {
  uint32_t lowest;
  uint32_t highest;
};

template <typename Field>
constexpr PresetRange RangeOf(Field field) {
  PresetRange range{UINT32_MAX, 0};
  for (const LevelPreset& row : kLevelPresets) {
    range.lowest = std::min(range.lowest, row.*field);
    range.highest = std::max(range.highest, row.*field);
  }
  return range;
}
constexpr PresetRange kPresetRetries = RangeOf(&LevelPreset::retries);
constexpr PresetRange kPresetTimeouts = RangeOf(&LevelPreset::timeout_ms);

uint32_t HeldWithin(uint32_t value, uint32_t start, const PresetRange& presets) {
  return std::clamp(value, std::min(start, presets.lowest), std::max(start, presets.highest));
}

}  // namespace

// Built on the first call, so it is ready even for a caller that runs during static
// initialisation.
SearchOptions& Options() {
  static SearchOptions options;
  return options;
}

SearchEffort StartingEffort() {
  return {Options().retries, Options().timeout_ms};
}

uint32_t RetriesNow(const SearchEffort& start) {
  return HeldWithin(Options().retries, start.retries, kPresetRetries);
}

uint32_t TimeoutNow(const SearchEffort& start) {
  return HeldWithin(Options().timeout_ms, start.timeout_ms, kPresetTimeouts);
}

void ApplyLevelPreset(SettingsRecord& record) {
  uint32_t level = record.SearchLevel;
  // Level 7 takes index 6: 26 threads, 2000 ms, 2 retries. Levels 0 and 11 both take index 10, the
  // fallback row.
  const LevelPreset& row =
      (level >= kMinLevel && level <= kMaxLevel) ? kLevelPresets[level - 1] : kLevelPresets[10];
  record.MaxThreads = row.max_threads;
  record.TimeoutMs = row.timeout_ms;
  record.Retries = row.retries;
}

// Retries comes before the timeout here, but after it in LevelPreset and SettingsRecord; all are
// uint32_t, so swapped arguments would compile silently.
void StoreOptions(uint32_t max_threads, uint32_t retries, uint32_t timeout_ms,
                  uint32_t search_level) {
  Options().max_threads = max_threads;
  Options().retries = retries;
  Options().timeout_ms = timeout_ms;
  Options().search_level = search_level;
}

void LoadOptions(uint32_t* max_threads, uint32_t* retries, uint32_t* timeout_ms,
                 uint32_t* search_level) {
  *max_threads = Options().max_threads;
  *retries = Options().retries;
  *timeout_ms = Options().timeout_ms;
  *search_level = Options().search_level;
}

// Input and output may be one record: every field is read through `input` before the step that
// needs it, in the order that makes one record take the preset of its level.
uint16_t RunSettingsCommand(const SettingsRecord* input, SettingsRecord* output, uint16_t* size) {
  // Checked before anything is written: a size below 28 leaves the output and the size as they
  // were.
  if (*size < kSettingsRecordSize) return 1;
  *size = kSettingsRecordSize;
  // Written ahead of the switch, so an unknown command returns 1 with the size and both limits
  // already set.
  output->MinLevel = kMinLevel;
  output->MaxLevel = kMaxLevel;
  switch (input->Command) {
    case AD_SET_SETTINGS:
      Options().search_level = input->SearchLevel;
      Options().max_threads = input->MaxThreads;
      Options().timeout_ms = input->TimeoutMs;
      Options().retries = input->Retries;
      return 0;
    case AD_APPLY_LEVEL: {
      uint32_t level = input->SearchLevel;
      output->SearchLevel = level;
      Options().search_level = level;
      // Must come before the loads from input below. With one record at level 7, those loads see
      // the preset and store 26, 2000 and 2; with two records, the options take the input's own
      // values and only the output shows the preset.
      ApplyLevelPreset(*output);
      Options().max_threads = input->MaxThreads;
      Options().timeout_ms = input->TimeoutMs;
      Options().retries = input->Retries;
      return 0;
    }
    case AD_GET_SETTINGS:
      output->SearchLevel = Options().search_level;
      output->MaxThreads = Options().max_threads;
      output->TimeoutMs = Options().timeout_ms;
      output->Retries = Options().retries;
      return 0;
    default:
      return 1;
  }
}

}  // namespace vorad
