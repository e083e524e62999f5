// A manual-reset event with a timed wait: once set it stays set, waking every waiter, until reset.
#ifndef VORAD_PLATFORM_EVENT_H
#define VORAD_PLATFORM_EVENT_H

#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/sync.h"

namespace vorad::platform {

class Event {
 public:
  void Set() {
    std::lock_guard<Mutex> lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  void Reset() {
    std::lock_guard<Mutex> lock(mutex_);
    set_ = false;
  }
  bool IsSet() const {
    std::lock_guard<Mutex> lock(mutex_);
    return set_;
  }
  // True when the event is set within the time; a timeout of 0 only tests it.
  bool WaitFor(uint32_t timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<Mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return set_; });
  }
  void Wait() const {
    std::unique_lock<Mutex> lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
  }

 private:
  mutable Mutex mutex_;
  mutable ConditionVariable changed_;
  bool set_ = false;
};

}  // namespace vorad::platform

#endif
