#include "search/token_bucket.h"

#include <algorithm>

namespace vorad {

TokenBucket::TokenBucket(uint32_t per_second, uint32_t burst)
    : per_second_(std::max<uint32_t>(per_second, 1)),
      burst_(std::clamp<uint32_t>(burst, 1, kMaxBurst)),
      credit_(uint64_t{burst_} * kToken) {}

TokenBucket TokenBucket::WithinSpan(uint32_t entries, uint32_t span_ms) {
  entries = std::max<uint32_t>(entries, 1);
  span_ms = std::max<uint32_t>(span_ms, 1);
  const uint32_t burst = std::max<uint32_t>(entries / 10, 1);
  // burst + rate * span <= entries, the rate rounded down.
  const uint64_t spread = entries > burst ? entries - burst : 0;
  const uint64_t per_second = spread * 1000 / span_ms;
  return TokenBucket(static_cast<uint32_t>(std::min<uint64_t>(per_second, UINT32_MAX)), burst);
}

void TokenBucket::Refill(Clock::time_point now) {
  if (!started_) {
    started_ = true;
    last_ = now;
    return;
  }
  if (now <= last_) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - last_).count();
  const uint64_t ceiling = uint64_t{burst_} * kToken;
  // Past a full bucket's worth of time the bucket is full whatever the exact span.
  const uint64_t span =
      std::min<uint64_t>(static_cast<uint64_t>(elapsed), ceiling / per_second_ + 1);
  credit_ = std::min(ceiling, credit_ + span * per_second_);
  // Only whole microseconds are credited; the remainder stays for the next refill.
  last_ += std::chrono::microseconds(elapsed);
}

bool TokenBucket::Take(Clock::time_point now) {
  Refill(now);
  if (credit_ < kToken) return false;
  credit_ -= kToken;
  return true;
}

TokenBucket::Clock::time_point TokenBucket::NextToken(Clock::time_point now) {
  Refill(now);
  if (credit_ >= kToken) return now;
  const uint64_t wanting = kToken - credit_;
  const uint64_t micros = (wanting + per_second_ - 1) / per_second_;
  return last_ + std::chrono::microseconds(micros);
}

}  // namespace vorad
