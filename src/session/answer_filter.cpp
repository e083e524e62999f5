#include "session/answer_filter.h"

#include <iterator>

namespace vorad {

void AnswerFilter::Clear() {
  runs_.clear();
  probed_again_.clear();
  records_.clear();
  repeated_answers_ = 0;
  repeated_sources_ = 0;
}

void AnswerFilter::Probed(uint32_t address) {
  auto next = runs_.upper_bound(address);
  if (next != runs_.begin()) {
    auto previous = std::prev(next);
    if (previous->second >= address) {
      // Within a run already: a host listed again, or a network that overlaps another.
      ++probed_again_[address];
      return;
    }
    if (previous->second == address - 1) {
      previous->second = address;
      if (next != runs_.end() && next->first == address + 1) {
        previous->second = next->second;
        runs_.erase(next);
      }
      return;
    }
  }
  if (next != runs_.end() && next->first == address + 1) {
    const uint32_t last = next->second;
    next = runs_.erase(next);
    runs_.emplace_hint(next, address, last);
    return;
  }
  runs_.emplace_hint(next, address, address);
}

bool AnswerFilter::WasProbed(uint32_t address) const {
  auto next = runs_.upper_bound(address);
  return next != runs_.begin() && std::prev(next)->second >= address;
}

AnswerFilter::Verdict AnswerFilter::Take(uint32_t address, uint32_t per_probe) {
  if (!WasProbed(address)) return Verdict::kForeign;
  uint64_t probes = 1;
  if (auto again = probed_again_.find(address); again != probed_again_.end()) {
    probes += again->second;
  }
  uint32_t& records = records_[address];
  const uint64_t allowed = probes * per_probe;
  if (records >= allowed) {
    // One past the bound marks an address already counted among the sources.
    if (records == allowed) {
      ++records;
      ++repeated_sources_;
    }
    ++repeated_answers_;
    return Verdict::kRepeated;
  }
  ++records;
  return Verdict::kAccepted;
}

}  // namespace vorad
