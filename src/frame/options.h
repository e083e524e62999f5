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
