#include "search/probe_pacing.h"

#include <algorithm>

#include "platform/system.h"

namespace vorad {

ProbePacing::Settings ProbePacing::FromEnvironment() {
  Settings settings;
  uint64_t value = 0;
  if (platform::EnvironmentNumber("VORAD32_ROUTER_BUDGET", kMaxSetting, &value) && value > 0) {
    settings.router_budget = static_cast<uint32_t>(value);
  }
  if (platform::EnvironmentNumber("VORAD32_MAX_RATE", kMaxSetting, &value) && value > 0) {
    settings.max_rate = static_cast<uint32_t>(value);
  }
  return settings;
}

ProbePacing::ProbePacing(AddressReach reach, ResolutionBudget budget, Settings settings)
    : reach_(std::move(reach)),
      budget_(std::move(budget)),
      far_(TokenBucket::ForFarAddresses(settings.router_budget)) {
  // A tenth of a second's worth at once, at least one.
  if (settings.max_rate > 0) rate_.emplace(settings.max_rate, std::max(settings.max_rate / 10, 1u));
}

bool ProbePacing::RateAllows(Clock::time_point now, Clock::time_point* retry_at) {
  if (!rate_) return true;
  const Clock::time_point next = rate_->NextToken(now);
  if (next <= now) return true;
  *retry_at = next;
  return false;
}

bool ProbePacing::Start(uint32_t address, Clock::time_point now, Clock::time_point* retry_at) {
  if (!RateAllows(now, retry_at)) return false;
  switch (reach_.Of(address)) {
    case Reach::kLocal:
      break;
    case Reach::kOnLink:
      if (!budget_.HasRoom(now)) {
        *retry_at = budget_.NextEnd(now);
        return false;
      }
      budget_.Sent(address, now);
      break;
    case Reach::kBeyond: {
      const Clock::time_point next = far_.NextToken(now);
      if (next > now) {
        *retry_at = next;
        return false;
      }
      far_.Take(now);
      break;
    }
  }
  if (rate_) rate_->Take(now);
  return true;
}

}  // namespace vorad
