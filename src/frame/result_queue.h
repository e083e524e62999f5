// Finished device records on their way from the message thread to the search thread.
#ifndef VORAD_FRAME_RESULT_QUEUE_H
#define VORAD_FRAME_RESULT_QUEUE_H

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "frame/result_records.h"

namespace vorad {

// First in, first out, without a size limit. Its lock lives as long as the library, so a push
// made when no search runs (a late lookup completion) is as safe as any other.
class ResultQueue {
 public:
  // An empty record (one whose memory could not be had) is not queued.
  void Push(DeviceRecordBytes record);
  // The front record and the number left; called after Count() was positive, by the only
  // thread that removes records.
  std::pair<DeviceRecordBytes, std::size_t> Pop();
  std::size_t Count();
  void DiscardAll();

 private:
  std::mutex mutex_;
  std::deque<DeviceRecordBytes> records_;
};

ResultQueue& Results();

}  // namespace vorad

#endif
