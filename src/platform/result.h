// The outcome of a platform call, returned with the call itself.
#ifndef VORAD_PLATFORM_RESULT_H
#define VORAD_PLATFORM_RESULT_H

#include <cstdint>

namespace vorad::platform {

struct SysResult {
  enum class Kind : uint8_t {
    kOk,
    kWouldBlock,  // nothing to do now (no datagram waiting, no buffer space yet)
    kTransient,   // a condition that passes (a reset reported for an earlier datagram, no
                  // buffers): the same call may succeed when tried again
    kFailed,
  };
  Kind kind = Kind::kOk;
  uint32_t error = 0;  // the system's error number; 0 on success

  bool ok() const { return kind == Kind::kOk; }
  bool would_block() const { return kind == Kind::kWouldBlock; }
  bool transient() const { return kind == Kind::kTransient; }

  static SysResult Ok() { return {}; }
  static SysResult Failed(uint32_t error) { return {Kind::kFailed, error}; }
};

}  // namespace vorad::platform

#endif
