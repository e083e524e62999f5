/*
 * Matches mask replies to the requests of one sweep: Begin sets the identifier and sequence base,
 * Ask numbers each request by its offset, and Take accepts the first reply that fits.
 */
#include "session/mask_learning.h"

namespace vorad {

void MaskLearning::Begin(const SweepBounds& bounds, uint16_t identifier, uint16_t sequence_base) {
  learning_ = true;
  bounds_ = bounds;
  asked_ = 0;
  identifier_ = identifier;
  sequence_base_ = sequence_base;
  found_ = false;
  mask_ = 0;
}

// The found mask stays readable until the next Begin.
void MaskLearning::End() {
  learning_ = false;
  bounds_ = SweepBounds{};
  asked_ = 0;
}

uint16_t MaskLearning::Ask(uint64_t offset) {
  if (offset + 1 > asked_) asked_ = offset + 1;
  // The sum wraps at 16 bits: base 65535 with offset 1 gives 0.
  return static_cast<uint16_t>(sequence_base_ + offset);
}

MaskLearning::Verdict MaskLearning::Take(const Reply& reply) {
  if (found_) return Verdict::kIgnored;
  if (!learning_ || reply.identifier != identifier_ || !bounds_.Contains(reply.source)) {
    return Verdict::kOutOfSequence;
  }
  const uint64_t offset = reply.source - bounds_.first;
  if (offset >= asked_ || reply.sequence != static_cast<uint16_t>(sequence_base_ + offset)) {
    return Verdict::kOutOfSequence;
  }
  found_ = true;
  mask_ = reply.mask;
  return Verdict::kLearnt;
}

}  // namespace vorad
