/*
 * Walks a sweep's targets one address at a time. Enter or Skip moves past the pending target;
 * after Enter, HasAddress must return true before each Take, and its false ends the target.
 */
#include "session/sweep_cursor.h"

#include <utility>

namespace vorad {

SweepCursor::SweepCursor(SweepMode mode, std::vector<SweepTarget> targets, bool local_network)
    : mode_(mode), targets_(std::move(targets)), local_network_(local_network) {}

const SweepTarget* SweepCursor::Pending() const {
  if (entered_ || next_ >= targets_.size()) return nullptr;
  return &targets_[next_];
}

bool SweepCursor::Enter() {
  const std::optional<SweepBounds> bounds =
      BoundsOfSweep(mode_, targets_[next_].target, local_network_);
  // Nothing has moved yet: the target stays pending until Skip passes it.
  if (!bounds) return false;
  ++next_;
  entered_ = true;
  bounds_ = *bounds;
  offset_ = 0;
  delivered_percentage = -1;
  return true;
}

void SweepCursor::Skip() {
  ++next_;
}

bool SweepCursor::HasAddress() {
  if (!entered_) return false;
  if (offset_ < bounds_.count) return true;
  // With a count of 6, offsets 0 to 5 are taken and the next call lands here.
  entered_ = false;
  return false;
}

uint32_t SweepCursor::Take(uint64_t* offset, bool* filtered) {
  *offset = offset_;
  const uint32_t address = bounds_.first + static_cast<uint32_t>(offset_++);
  *filtered = bounds_.filtered && IsAddressFiltered(address);
  return address;
}

}  // namespace vorad
