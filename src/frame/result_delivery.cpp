#include "frame/result_delivery.h"

#include <chrono>
#include <cstdint>
#include <mutex>

#include "base/thread_annotations.h"
#include "platform/sync.h"

namespace vorad {

namespace {

// Held around each progress delivery and each pair, so that nothing comes between the two.
std::mutex& CallbackMutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: a search may run at exit
  return *mutex;
}

// The callbacks that run now, of whichever search: a gate's check and the count's rise are one
// step under the lock, so that a closed gate and a count of zero mean that none runs or begins.
struct RunningCallbacks {
  platform::Mutex mutex;
  platform::ConditionVariable ended;
  int count VORAD_GUARDED_BY(mutex) = 0;
};

RunningCallbacks& Running() {
  static RunningCallbacks* running = new RunningCallbacks;  // never destroyed, as above
  return *running;
}

// How deep this thread is in callbacks.
thread_local int t_callback_depth = 0;

// One call into the host, counted as running from before its gate's check to its return.
class CallbackRun {
 public:
  explicit CallbackRun(const DeliveryGate* gate) {
    platform::MutexLock lock(Running().mutex);
    if (gate && gate->Closed()) return;
    ++Running().count;
    ++t_callback_depth;
    entered_ = true;
  }
  ~CallbackRun() {
    if (!entered_) return;
    --t_callback_depth;
    {
      platform::MutexLock lock(Running().mutex);
      --Running().count;
    }
    Running().ended.notify_all();
  }
  CallbackRun(const CallbackRun&) = delete;
  CallbackRun& operator=(const CallbackRun&) = delete;
  bool entered() const { return entered_; }

 private:
  bool entered_ = false;
};

}  // namespace

void DeliveryGate::Close() {
  closed_.store(true, std::memory_order_release);
  // A callback whose check came before the store is counted as running once this lock is had.
  platform::MutexLock lock(Running().mutex);
}

bool AwaitCallbackEnd(uint32_t timeout_ms) {
  if (t_callback_depth > 0) return true;
  RunningCallbacks& running = Running();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  platform::MutexLock lock(running.mutex);
  return running.ended.wait_until(lock.Native(), deadline, [&]() VORAD_NO_THREAD_SAFETY_ANALYSIS {
    return running.count == 0;
  });
}

bool ResultDelivery::Call(const void* record, int32_t size) {
  CallbackRun run(gate_);
  if (!run.entered()) return false;
  try {
    callback_(record, size);
  } catch (...) {
    throw CallbackThrew{};
  }
  return true;
}

bool ResultDelivery::Progress(int32_t percentage) {
  if (!callback_) return Open();
  ProgressRecord progress = {};
  progress.Percentage = percentage;
  std::lock_guard<std::mutex> lock(CallbackMutex());
  return Call(&progress, static_cast<int32_t>(sizeof(progress)));
}

void ResultDelivery::Drain() {
  Drain(SIZE_MAX);
}

void ResultDelivery::Drain(std::size_t most) {
  for (; most > 0 && Open(); --most) {
    auto [record, left] = queue_.Pop();
    if (record.empty()) return;
    if (callback_ && !Call(record.data(), static_cast<int32_t>(record.size()))) return;
    if (left == 0) return;
  }
}

void ResultDelivery::DrainWithProgress(int32_t percentage) {
  while (Open()) {
    DeviceRecordBytes record = queue_.Pop().first;
    if (record.empty()) return;
    if (!callback_) continue;
    ProgressRecord progress = {};
    progress.Percentage = percentage;
    std::lock_guard<std::mutex> lock(CallbackMutex());
    // A gate that closes between the two ends the pair: the record after its progress is dropped.
    if (!Call(&progress, static_cast<int32_t>(sizeof(progress)))) return;
    if (!Call(record.data(), static_cast<int32_t>(record.size()))) return;
  }
}

}  // namespace vorad
