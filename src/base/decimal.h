// Reading a whole number written in decimal digits alone, as settings from outside give it.
#ifndef VORAD_BASE_DECIMAL_H
#define VORAD_BASE_DECIMAL_H

#include <cstddef>
#include <cstdint>

namespace vorad {

// The number that the `length` characters at `text` spell, when they are all digits (at most
// 20) and the number is at most `most`; false otherwise, *value untouched.
inline bool ParseDecimal(const char* text, std::size_t length, uint64_t most, uint64_t* value) {
  if (length == 0 || length > 20) return false;
  uint64_t n = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (digit > most || n > (most - digit) / 10) return false;
    n = n * 10 + digit;
  }
  *value = n;
  return true;
}

}  // namespace vorad

#endif
