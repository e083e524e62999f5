// Finished device records on their way from the message thread to the search thread.
#ifndef VORAD_FRAME_RESULT_QUEUE_H
#define VORAD_FRAME_RESULT_QUEUE_H

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "frame/result_records.h"

namespace vorad {

// First in, first out, bounded: beyond kMaxQueuedRecords a record is refused rather than let a
// flood grow the queue without end.
class ResultQueue {
 public:
  static constexpr std::size_t kMaxQueuedRecords = 65536;

  // False when the record was not queued: it is empty (its memory could not be had) or the queue
  // is full, which *full tells.
  bool Push(DeviceRecordBytes record, bool* full = nullptr);
  // The front record and the number left; empty when none waits.
  std::pair<DeviceRecordBytes, std::size_t> Pop();
  std::size_t Count();
  void DiscardAll();

 private:
  std::mutex mutex_;
  std::deque<DeviceRecordBytes> records_;
};

}  // namespace vorad

#endif
