// A manual-reset event with a timed wait: once set it stays set, waking every waiter, until reset.
#ifndef VORAD_PLATFORM_EVENT_H
#define VORAD_PLATFORM_EVENT_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vorad::platform {

class Event {
 public:
  void Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
  }
  bool IsSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
  }
  // True when the event is set within the time; a timeout of 0 only tests it.
  bool WaitFor(uint32_t timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return set_; });
  }
  void Wait() const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace vorad::platform

#endif
