// A mutex and a condition variable in the system's own lightest form, for waits made thousands of
// times a second: an uncontended lock or a wait costs what the system's native primitive costs
// and no more. The mutex meets BasicLockable (std::lock_guard, std::unique_lock); it is not
// recursive, and it is released by the thread that took it.
#ifndef VORAD_PLATFORM_SYNC_H
#define VORAD_PLATFORM_SYNC_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "base/thread_annotations.h"

namespace vorad::platform {

class VORAD_CAPABILITY("mutex") Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() VORAD_ACQUIRE();
  void unlock() VORAD_RELEASE();

 private:
  friend class ConditionVariable;
  alignas(16) unsigned char storage_[64];
};

class ConditionVariable {
 public:
  ConditionVariable();
  ~ConditionVariable();
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void notify_one();
  void notify_all();
  // With the lock held: releases it while waiting and holds it again on return, which may also
  // come without a notification.
  void wait(std::unique_lock<Mutex>& lock);
  template <typename Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate done) {
    while (!done()) wait(lock);
  }
  // The same, ending after at most `timeout_ms`; false when the time ran out.
  bool WaitFor(std::unique_lock<Mutex>& lock, uint32_t timeout_ms);
  // Waits until `done` holds or the deadline passes; returns what `done` says then.
  template <typename Clock, typename Duration, typename Predicate>
  bool wait_until(std::unique_lock<Mutex>& lock,
                  const std::chrono::time_point<Clock, Duration>& deadline, Predicate done) {
    while (!done()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return done();
      WaitFor(lock, left > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(left));
    }
    return true;
  }

 private:
  alignas(16) unsigned char storage_[64];
};

// Holds a Mutex for its scope, as std::unique_lock does, in a form that -Wthread-safety follows;
// Unlock and Lock let go of it and take it again within the scope.
class VORAD_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) VORAD_ACQUIRE(mutex) : lock_(mutex) {}
  ~MutexLock() VORAD_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() VORAD_RELEASE() { lock_.unlock(); }
  void Lock() VORAD_ACQUIRE() { lock_.lock(); }
  // For the waits of a ConditionVariable, which give the lock back before they return.
  std::unique_lock<Mutex>& Native() { return lock_; }

 private:
  std::unique_lock<Mutex> lock_;
};

}  // namespace vorad::platform

#endif
