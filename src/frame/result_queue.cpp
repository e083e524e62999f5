#include "frame/result_queue.h"

namespace vorad {

bool ResultQueue::Push(DeviceRecordBytes record, bool* full) {
  if (full) *full = false;
  if (record.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (records_.size() >= kMaxQueuedRecords) {
    if (full) *full = true;
    return false;
  }
  try {
    records_.push_back(std::move(record));
  } catch (...) {
    return false;  // the queue stays as it was
  }
  return true;
}

std::pair<DeviceRecordBytes, std::size_t> ResultQueue::Pop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (records_.empty()) return {};
  DeviceRecordBytes front = std::move(records_.front());
  records_.pop_front();
  return {std::move(front), records_.size()};
}

std::size_t ResultQueue::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

void ResultQueue::DiscardAll() {
  // Declared before the lock and so destroyed after it: the records are freed with the mutex
  // already released.
  std::deque<DeviceRecordBytes> discarded;
  std::lock_guard<std::mutex> lock(mutex_);
  discarded.swap(records_);
}

}  // namespace vorad
