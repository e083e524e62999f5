// Where a sweep stands: the targets it walks, in order, and within the target under way the next
// of its addresses. Each target's addresses are taken in order, and the next target's first one
// follows its last at once, whatever is still in flight. The search thread's own.
#ifndef VORAD_SESSION_SWEEP_CURSOR_H
#define VORAD_SESSION_SWEEP_CURSOR_H

#include <cstdint>
#include <vector>

#include "session/sweep_bounds.h"
#include "vorad32.h"

namespace vorad {

// A target as a sweep takes it, and the entry of the target list that it stands for: a target
// whose entry the host deletes before its first address is not swept.
struct SweepTarget {
  SearchAddress target;
  SearchAddress listed;
};

class SweepCursor {
 public:
  SweepCursor(SweepMode mode, std::vector<SweepTarget> targets, bool local_network);

  SweepMode Mode() const { return mode_; }
  bool Probing() const { return mode_ == SweepMode::AD_SWEEP_PROBE; }

  // Every target has been walked.
  bool Done() const { return next_ >= targets_.size() && !entered_; }
  // The target whose addresses come next, not entered yet; null while one is under way or when
  // none is left.
  const SweepTarget* Pending() const;
  // Starts the pending target's addresses. False for a target of no kind that the sweep knows.
  bool Enter();
  // Passes over the pending target.
  void Skip();
  // The target under way, entered.
  const SweepTarget& Current() const { return targets_[next_ - 1]; }
  const SweepBounds& Bounds() const { return bounds_; }

  // With a target under way: whether it has an address left. When it has none, the target is
  // over and the next one is pending.
  bool HasAddress();
  // The next address of the target under way, and its offset in the target's bounds; *filtered
  // tells whether it is one that the sweep passes over.
  uint32_t Take(uint64_t* offset, bool* filtered);

  // The percentage last delivered in the target under way; -1 at its start, so that its first
  // address always brings one.
  int32_t delivered_percentage = -1;

 private:
  SweepMode mode_;
  std::vector<SweepTarget> targets_;
  bool local_network_;
  std::size_t next_ = 0;  // index of the pending target
  bool entered_ = false;
  SweepBounds bounds_;
  uint64_t offset_ = 0;
};

}  // namespace vorad

#endif
