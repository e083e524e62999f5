/*
 * Takes records off the queue and passes them to the host's callback on the calling thread,
 * turning whatever the callback throws into CallbackThrew. Both drains pop a record before the
 * call, so the queue's lock is free while host code runs, and a record whose call throws is not
 * delivered again.
 */
#include "frame/result_delivery.h"

#include <cstdint>
#include <mutex>

namespace vorad {

namespace {

// Held around each progress delivery and each pair, so that nothing comes between the two.
std::mutex& CallbackMutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: a search may run at exit
  return *mutex;
}

}  // namespace

void ResultDelivery::Call(const void* record, int32_t size) {
  try {
    callback_(record, size);
  } catch (...) {
    throw CallbackThrew{};
  }
}

void ResultDelivery::Progress(int32_t percentage) {
  if (!callback_) return;
  ProgressRecord progress = {};
  progress.Percentage = percentage;
  std::lock_guard<std::mutex> lock(CallbackMutex());
  Call(&progress, static_cast<int32_t>(sizeof(progress)));
}

void ResultDelivery::Drain() {
  Drain(SIZE_MAX);
}

void ResultDelivery::Drain(std::size_t most) {
  for (; most > 0; --most) {
    auto [record, left] = queue_.Pop();
    if (record.empty()) return;
    if (callback_) Call(record.data(), static_cast<int32_t>(record.size()));
    // The count was taken in the same locked step as the pop, so zero ends the loop without
    // another Pop.
    if (left == 0) return;
  }
}

void ResultDelivery::DrainWithProgress(int32_t percentage) {
  for (;;) {
    DeviceRecordBytes record = queue_.Pop().first;
    if (record.empty()) return;
    // With no callback the loop still empties the queue.
    if (!callback_) continue;
    ProgressRecord progress = {};
    progress.Percentage = percentage;
    std::lock_guard<std::mutex> lock(CallbackMutex());
    Call(&progress, static_cast<int32_t>(sizeof(progress)));
    Call(record.data(), static_cast<int32_t>(record.size()));
  }
}

}  // namespace vorad
