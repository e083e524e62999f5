// The four search options and the level presets.
#ifndef VORAD_FRAME_OPTIONS_H
#define VORAD_FRAME_OPTIONS_H

#include <atomic>
#include <cstdint>

#include "vorad32.h"

namespace vorad {

// Library-wide, zero at load; setters store what they are given. The probe loops read Retries and
// TimeoutMs while the host may set them, hence atomics.
struct SearchOptions {
  std::atomic<uint32_t> max_threads{0};
  std::atomic<uint32_t> retries{0};
  std::atomic<uint32_t> timeout_ms{0};
  std::atomic<uint32_t> search_level{0};
};
SearchOptions& Options();

// The Retries and TimeoutMs that a search started with. What a probe reads while the search runs
// is held within the range that these and the level presets span: a host's change moves the
// effort within it, never leaves an address without a try (unless the search started without
// any) and never makes a try wait longer than the search's start value or the slowest preset.
struct SearchEffort {
  uint32_t retries = 0;
  uint32_t timeout_ms = 0;
};
SearchEffort StartingEffort();
uint32_t RetriesNow(const SearchEffort& start);
uint32_t TimeoutNow(const SearchEffort& start);

// Writes MaxThreads, TimeoutMs and Retries of the record from the preset of its SearchLevel.
void ApplyLevelPreset(SettingsRecord& record);

// The work of the exported SetOptions, GetOptions and AdvancedSettings.
void StoreOptions(uint32_t max_threads, uint32_t retries, uint32_t timeout_ms,
                  uint32_t search_level);
void LoadOptions(uint32_t* max_threads, uint32_t* retries, uint32_t* timeout_ms,
                 uint32_t* search_level);
uint16_t RunSettingsCommand(const SettingsRecord* input, SettingsRecord* output, uint16_t* size);

}  // namespace vorad

#endif
