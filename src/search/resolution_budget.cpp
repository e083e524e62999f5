#include "search/resolution_budget.h"

#include <algorithm>

namespace vorad {

namespace {

std::size_t CeilingOf(std::size_t limit, std::size_t others) {
  const std::size_t free = limit > others ? limit - others : 0;
  return std::max(free / 2, ResolutionBudget::kFloor);
}

}  // namespace

ResolutionBudget::ResolutionBudget(bool adaptive, std::size_t ceiling, uint32_t hold_ms)
    : adaptive_(adaptive),
      ceiling_(std::max(ceiling, kFloor)),
      budget_(adaptive ? std::max(ceiling_ / 2, kFloor) : ceiling_),
      hold_ms_(hold_ms) {}

ResolutionBudget ResolutionBudget::Adaptive(std::size_t table_limit, std::size_t table_in_use,
                                            uint32_t hold_ms) {
  return ResolutionBudget(true, CeilingOf(table_limit, table_in_use), hold_ms);
}

ResolutionBudget ResolutionBudget::Fixed(std::size_t budget, uint32_t hold_ms) {
  return ResolutionBudget(false, budget, hold_ms);
}

void ResolutionBudget::TableState(std::size_t table_limit, std::size_t table_in_use) {
  if (!adaptive_) return;
  // The entries of our own waiting sends are in the reading; they are not taken from our room.
  const std::size_t ours = std::min(table_in_use, waiting_.size());
  ceiling_ = CeilingOf(table_limit, table_in_use - ours);
  budget_ = std::min(budget_, ceiling_);
}

void ResolutionBudget::Expire(Clock::time_point now) {
  const auto hold = std::chrono::milliseconds(hold_ms_);
  while (!order_.empty() && order_.front().first + hold <= now) {
    const auto [at, address] = order_.front();
    order_.pop_front();
    const auto w = waiting_.find(address);
    if (w != waiting_.end() && w->second == at) waiting_.erase(w);
  }
}

std::size_t ResolutionBudget::Waiting(Clock::time_point now) {
  Expire(now);
  return waiting_.size();
}

ResolutionBudget::Clock::time_point ResolutionBudget::NextEnd(Clock::time_point now) {
  Expire(now);
  while (!order_.empty()) {
    const auto w = waiting_.find(order_.front().second);
    if (w != waiting_.end() && w->second == order_.front().first) {
      return order_.front().first + std::chrono::milliseconds(hold_ms_);
    }
    order_.pop_front();  // ended before its time
  }
  return now;
}

void ResolutionBudget::Sent(uint32_t address, Clock::time_point now) {
  Expire(now);
  // A second send to an address that still waits shares its entry and its wait.
  if (waiting_.emplace(address, now).second) order_.emplace_back(now, address);
  if (adaptive_ && ++taken_ >= budget_) {
    taken_ = 0;
    budget_ = std::min(budget_ + 1, ceiling_);
  }
}

void ResolutionBudget::Ended(uint32_t address) {
  waiting_.erase(address);
}

void ResolutionBudget::Refused() {
  if (!adaptive_) return;
  taken_ = 0;
  budget_ = std::max(budget_ / 2, kFloor);
}

RefusalBackoff::RefusalBackoff(uint32_t first_ms, uint32_t cap_ms)
    : first_ms_(std::max<uint32_t>(first_ms, 1)),
      cap_ms_(std::max(cap_ms, std::max<uint32_t>(first_ms, 1))),
      next_ms_(first_ms_) {}

uint32_t RefusalBackoff::Refused() {
  const uint32_t pause = next_ms_;
  next_ms_ = next_ms_ > cap_ms_ / 2 ? cap_ms_ : next_ms_ * 2;
  return pause;
}

}  // namespace vorad
