// AdvancedSettings with any record, any size value and any command, into a separate record or
// into the input itself: only the three commands succeed, only with room for a whole record, and
// nothing past the record's 28 bytes is ever read or written.
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "vorad32.h"

namespace {

constexpr std::size_t kRecordSize = sizeof(SettingsRecord);
constexpr std::size_t kGuardSize = 64;
constexpr uint8_t kGuardByte = 0x5A;

struct Options {
  uint32_t threads, retries, timeout, level;
  bool operator==(const Options& o) const {
    return threads == o.threads && retries == o.retries && timeout == o.timeout && level == o.level;
  }
};

// The interface's table of level presets: levels 1 to 10, then every other level.
struct Preset {
  uint32_t threads, timeout, retries;
};
constexpr Preset kPresets[] = {
    {64, 1000, 1}, {64, 2000, 1}, {58, 2000, 1}, {50, 2000, 1}, {42, 2000, 1}, {34, 2000, 2},
    {26, 2000, 2}, {18, 2000, 2}, {10, 2000, 2}, {10, 3000, 2}, {10, 2000, 1},
};
const Preset& PresetOf(uint32_t level) {
  return level >= 1 && level <= 10 ? kPresets[level - 1] : kPresets[10];
}

Options Current() {
  Options o;
  GetOptions(&o.threads, &o.retries, &o.timeout, &o.level);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  vorad::fuzz::InputCursor in(data, size);
  const uint8_t how = in.U8();
  uint16_t record_size = in.U16();
  const Options before = {in.U32(), in.U32(), in.U32(), in.U32()};
  SetOptions(before.threads, before.retries, before.timeout, before.level);

  // The input record in a heap block of exactly 28 bytes; the output inside guard zones.
  std::unique_ptr<uint8_t[]> input_bytes(new uint8_t[kRecordSize]);
  for (std::size_t i = 0; i < kRecordSize; ++i) input_bytes[i] = in.U8();
  SettingsRecord input;
  std::memcpy(&input, input_bytes.get(), kRecordSize);
  alignas(8) uint8_t arena[kGuardSize + kRecordSize + kGuardSize];
  std::memset(arena, kGuardByte, sizeof(arena));
  uint8_t* output_bytes = arena + kGuardSize;
  const bool same_record = how & 1;
  if (same_record) std::memcpy(output_bytes, input_bytes.get(), kRecordSize);

  const uint16_t size_before = record_size;
  const uint16_t result = AdvancedSettings(
      reinterpret_cast<const SettingsRecord*>(same_record ? output_bytes : input_bytes.get()),
      reinterpret_cast<SettingsRecord*>(output_bytes), &record_size);

  for (std::size_t i = 0; i < kGuardSize; ++i) {
    FUZZ_CHECK(arena[i] == kGuardByte, "nothing is written before the output record");
    FUZZ_CHECK(arena[kGuardSize + kRecordSize + i] == kGuardByte,
               "nothing is written past the output record's 28 bytes");
  }
  const bool known = input.Command == AD_SET_SETTINGS || input.Command == AD_APPLY_LEVEL ||
                     input.Command == AD_GET_SETTINGS;
  FUZZ_CHECK(result == 0 || result == 1, "the result is 0 or 1");
  FUZZ_CHECK((result == 0) == (size_before >= kRecordSize && known),
             "0 exactly for a whole record and a known command");
  if (size_before < kRecordSize) {
    FUZZ_CHECK(record_size == size_before, "a refused size is left alone");
    FUZZ_CHECK(Current() == before, "a refused record changes no option");
    return 0;
  }
  FUZZ_CHECK(record_size == kRecordSize, "the size becomes 28");
  if (!known) {
    FUZZ_CHECK(Current() == before, "an unknown command changes no option");
    return 0;
  }

  SettingsRecord output;
  std::memcpy(&output, output_bytes, kRecordSize);
  FUZZ_CHECK(output.MinLevel == 1 && output.MaxLevel == 10, "the level bounds are written");
  const Options after = Current();
  switch (input.Command) {
    case AD_SET_SETTINGS:
      FUZZ_CHECK(
          after == (Options{input.MaxThreads, input.Retries, input.TimeoutMs, input.SearchLevel}),
          "the options are stored as given");
      break;
    case AD_GET_SETTINGS:
      FUZZ_CHECK(after == before, "reading changes no option");
      FUZZ_CHECK(output.SearchLevel == before.level && output.MaxThreads == before.threads &&
                     output.TimeoutMs == before.timeout && output.Retries == before.retries,
                 "the options are read as they are");
      break;
    default: {
      // The output takes its level's preset; one record serving as input and output carries the
      // preset into the options as well.
      const Preset& preset = PresetOf(input.SearchLevel);
      FUZZ_CHECK(output.SearchLevel == input.SearchLevel && after.level == input.SearchLevel,
                 "the level is stored");
      FUZZ_CHECK(output.MaxThreads == preset.threads && output.TimeoutMs == preset.timeout &&
                     output.Retries == preset.retries,
                 "the output holds the level's preset");
      if (same_record) {
        FUZZ_CHECK(after.threads == output.MaxThreads && after.timeout == output.TimeoutMs &&
                       after.retries == output.Retries,
                   "one record takes its level's preset, and so do the options");
      }
      break;
    }
  }
  return 0;
}
