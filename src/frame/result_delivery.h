// Delivery of records to the host's callback, always on the thread that runs the search.
#ifndef VORAD_FRAME_RESULT_DELIVERY_H
#define VORAD_FRAME_RESULT_DELIVERY_H

#include <cstddef>
#include <cstdint>

#include "frame/result_queue.h"
#include "vorad32.h"

namespace vorad {

// Raised when the host's callback let an exception out: the search ends as failed. Nothing the
// library holds stays locked.
struct CallbackThrew {};

// The callbacks of one search, and the queue whose records they receive.
class ResultDelivery {
 public:
  ResultDelivery(ResultCallback callback, ResultQueue& queue)
      : callback_(callback), queue_(queue) {}

  // A progress record of the percentage, under the callback lock.
  void Progress(int32_t percentage);
  // Every queued record, oldest first, until the queue is found empty, without progress.
  void Drain();
  // The same, `most` records at the most.
  void Drain(std::size_t most);
  // Every queued record, each right behind a progress record of the percentage, the two as one
  // pair under the callback lock.
  void DrainWithProgress(int32_t percentage);

 private:
  void Call(const void* record, int32_t size);

  ResultCallback callback_;
  ResultQueue& queue_;
};

}  // namespace vorad

#endif
