// A rate limit with a burst: tokens accrue at a steady rate up to a ceiling and each send takes
// one. Pure arithmetic over the times it is given, so any clock drives it.
#ifndef VORAD_SEARCH_TOKEN_BUCKET_H
#define VORAD_SEARCH_TOKEN_BUCKET_H

#include <chrono>
#include <cstdint>

namespace vorad {

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  // `per_second` tokens a second (at least 1), at most `burst` (1 to kMaxBurst) saved up; it
  // starts full at the first time it sees.
  static constexpr uint32_t kMaxBurst = 1u << 20;
  TokenBucket(uint32_t per_second, uint32_t burst);

  // At most `entries` sends in any span of `span_ms`: a tenth of them as the burst, the rest
  // spread over the span. Paces what the system keeps for `span_ms` after each send, such as a
  // neighbour entry that waits on resolution.
  static TokenBucket WithinSpan(uint32_t entries, uint32_t span_ms);

  // New addresses beyond a router: each costs the router a resolution that it keeps for about
  // kRouterResolutionMs, so at most `entries` of them in any such span.
  static constexpr uint32_t kDefaultFarAddresses = 500;
  static constexpr uint32_t kRouterResolutionMs = 3000;
  static TokenBucket ForFarAddresses(uint32_t entries = kDefaultFarAddresses) {
    return WithinSpan(entries, kRouterResolutionMs);
  }

  // Takes a token if one is there at `now`.
  bool Take(Clock::time_point now);
  // When the next token is there (`now` when one is).
  Clock::time_point NextToken(Clock::time_point now);

  uint32_t PerSecond() const { return per_second_; }
  uint32_t Burst() const { return burst_; }

 private:
  void Refill(Clock::time_point now);

  static constexpr uint64_t kToken = 1000000;  // credit of one token, in token-microseconds
  uint32_t per_second_;
  uint32_t burst_;
  uint64_t credit_;  // saved tokens times kToken
  bool started_ = false;
  Clock::time_point last_{};
};

}  // namespace vorad

#endif
