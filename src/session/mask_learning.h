// What one mask sweep has asked and learnt. A reply counts only when it answers a request that
// this sweep sent to that address: its identifier is the sweep's (drawn from the system's random
// source for each search) and its sequence number the one that went to the address, so that no
// one who has not seen the requests can answer them.
#ifndef VORAD_SESSION_MASK_LEARNING_H
#define VORAD_SESSION_MASK_LEARNING_H

#include <cstdint>

#include "session/sweep_bounds.h"

namespace vorad {

class MaskLearning {
 public:
  struct Reply {
    uint32_t source;  // host order
    uint16_t identifier;
    uint16_t sequence;
    uint32_t mask;  // host order
  };
  enum class Verdict {
    kLearnt,   // the first reply that answers one of the sweep's requests
    kIgnored,  // the sweep has its mask already
    kOutOfSequence,
  };

  // A new sweep over the bounds: no address asked yet, no mask.
  void Begin(const SweepBounds& bounds, uint16_t identifier, uint16_t sequence_base);
  // No sweep learns now; replies are out of sequence.
  void End();

  bool Learning() const { return learning_; }
  uint16_t Identifier() const { return identifier_; }
  // The sequence number of the request to the address at the offset of the sweep's bounds; the
  // offset counts as asked from now on.
  uint16_t Ask(uint64_t offset);

  Verdict Take(const Reply& reply);
  bool Found() const { return found_; }
  uint32_t LearntMask() const { return mask_; }

 private:
  bool learning_ = false;
  SweepBounds bounds_;
  uint64_t asked_ = 0;  // offsets below this one have been asked
  uint16_t identifier_ = 0;
  uint16_t sequence_base_ = 0;
  bool found_ = false;
  uint32_t mask_ = 0;
};

}  // namespace vorad

#endif
