// Delivery of records to the host's callback, always on the thread that runs the search.
#ifndef VORAD_FRAME_RESULT_DELIVERY_H
#define VORAD_FRAME_RESULT_DELIVERY_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "frame/result_queue.h"
#include "vorad32.h"

namespace vorad {

// Raised when the host's callback let an exception out: the search ends as failed. Nothing the
// library holds stays locked.
struct CallbackThrew {};

// Whether a search's callbacks may still begin. Once closed (StopSearch, Shutdown) none begins;
// a callback under way when it closes runs to its end.
class DeliveryGate {
 public:
  // From any thread: no callback of the search begins once this has returned.
  void Close();
  bool Closed() const { return closed_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> closed_{false};
};

// Waits until no callback runs, for `timeout_ms` at the most; false when one still runs then.
// On the thread of the callback that runs (Shutdown from the callback) it returns at once.
bool AwaitCallbackEnd(uint32_t timeout_ms);

// The callbacks of one search, and the queue whose records they receive. Without a gate every
// delivery goes through.
class ResultDelivery {
 public:
  ResultDelivery(ResultCallback callback, ResultQueue& queue, const DeliveryGate* gate = nullptr)
      : callback_(callback), queue_(queue), gate_(gate) {}

  // A progress record of the percentage, under the callback lock. False when the gate refused it.
  bool Progress(int32_t percentage);
  // Every queued record, oldest first, until the queue is found empty or the gate closes, without
  // progress.
  void Drain();
  // The same, `most` records at the most.
  void Drain(std::size_t most);
  // Every queued record, each right behind a progress record of the percentage, the two as one
  // pair under the callback lock, until the queue is found empty or the gate closes.
  void DrainWithProgress(int32_t percentage);

 private:
  bool Open() const { return !gate_ || !gate_->Closed(); }
  // False, with nothing called, when the gate is closed.
  bool Call(const void* record, int32_t size);

  ResultCallback callback_;
  ResultQueue& queue_;
  const DeliveryGate* gate_;
};

}  // namespace vorad

#endif
