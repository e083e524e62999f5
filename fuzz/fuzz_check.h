// What every fuzz target shares: a property check that stops the run at once, so that libFuzzer
// keeps the input and the replay test fails.
#ifndef VORAD_FUZZ_FUZZ_CHECK_H
#define VORAD_FUZZ_FUZZ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                                       \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "%s:%d: property broken: %s (%s)\n", __FILE__, __LINE__, what, \
                   #condition);                                                           \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace vorad::fuzz {

// Reads the input front to back; past its end every read gives zeros, so any input is usable.
class InputCursor {
 public:
  InputCursor(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return position_ < size_ ? data_[position_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
  uint32_t U32() { return uint32_t{U16()} | uint32_t{U16()} << 16; }
  const uint8_t* Rest() const { return data_ + position_; }
  std::size_t Remaining() const { return size_ - position_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// A contiguous mask: ones from the top, then zeros.
inline bool Contiguous(uint32_t mask) {
  const uint32_t host_bits = ~mask;
  return (host_bits & (host_bits + 1)) == 0;
}

}  // namespace vorad::fuzz

#endif
