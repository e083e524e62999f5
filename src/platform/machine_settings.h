// Machine-wide settings: the bytes of one named value under a key path such as "A\B\C".
#ifndef VORAD_PLATFORM_MACHINE_SETTINGS_H
#define VORAD_PLATFORM_MACHINE_SETTINGS_H

#include <cstddef>

namespace vorad::platform {

enum class SettingRead {
  kOk,        // the value's bytes are in the buffer, their number in *size
  kNoKey,     // the key does not exist or cannot be opened for reading
  kNoValue,   // the key has no such value, or it cannot be read
  kTooLarge,  // the value holds more bytes than the buffer
};

// Reads with read access only; nothing is ever written.
SettingRead ReadMachineSetting(const char* key, const char* value, void* buffer,
                               std::size_t capacity, std::size_t* size);

}  // namespace vorad::platform

#endif
