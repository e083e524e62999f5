#include "frame/result_delivery.h"

#include <atomic>
#include <mutex>

#include "frame/result_queue.h"

namespace vorad {

namespace {

std::atomic<ResultCallback> g_callback{nullptr};

// Held around each progress delivery and each pair, so that nothing comes between the two.
std::mutex& CallbackMutex() {
  static std::mutex mutex;
  return mutex;
}

void CallProgress(ResultCallback callback, int32_t percentage) {
  ProgressRecord progress = {};
  progress.Percentage = percentage;
  callback(&progress, static_cast<int32_t>(sizeof(progress)));
}

}  // namespace

void SetResultCallback(ResultCallback callback) {
  g_callback = callback;
}

void DeliverProgress(int32_t percentage) {
  ResultCallback callback = g_callback;
  if (!callback) return;
  std::lock_guard<std::mutex> lock(CallbackMutex());
  CallProgress(callback, percentage);
}

void DeliverDeviceRecord(const DeviceRecordBytes& record) {
  ResultCallback callback = g_callback;
  if (callback) callback(record.data(), static_cast<int32_t>(record.size()));
}

void DrainResults() {
  if (Results().Count() == 0) return;
  for (;;) {
    auto [record, left] = Results().Pop();
    if (!record.empty()) DeliverDeviceRecord(record);
    if (left == 0) return;
  }
}

void DeliverQueuedWithProgress(int32_t percentage) {
  ResultCallback callback = g_callback;
  while (Results().Count() > 0) {
    DeviceRecordBytes record = Results().Pop().first;
    if (record.empty() || !callback) continue;
    std::lock_guard<std::mutex> lock(CallbackMutex());
    CallProgress(callback, percentage);
    callback(record.data(), static_cast<int32_t>(record.size()));
  }
}

}  // namespace vorad
