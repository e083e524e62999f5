/*
 * Builds the standard mutex and condition variable in place inside the byte arrays of the two
 * classes, and forwards each call to them. The waits lend the caller's held mutex to a standard
 * lock for their duration.
 */
#include "platform/sync.h"

#include <chrono>
#include <condition_variable>
#include <new>

namespace vorad::platform {

namespace {

// These limits repeat the size and alignment of storage_ in the header; change them together, or
// an object could overrun its array.
static_assert(sizeof(std::mutex) <= 64 && alignof(std::mutex) <= 16);
static_assert(sizeof(std::condition_variable) <= 64 && alignof(std::condition_variable) <= 16);

// Valid only between the constructor's placement new and the destructor. The launder is needed
// because the pointer is to bytes, not to the object made in them.
std::mutex& Native(unsigned char* storage) {
  return *std::launder(reinterpret_cast<std::mutex*>(storage));
}

std::condition_variable& NativeCondition(unsigned char* storage) {
  return *std::launder(reinterpret_cast<std::condition_variable*>(storage));
}

}  // namespace

Mutex::Mutex() {
  new (storage_) std::mutex;
}

Mutex::~Mutex() {
  // The byte array's own end destroys nothing, so the call is explicit.
  Native(storage_).~mutex();
}

void Mutex::lock() {
  Native(storage_).lock();
}

void Mutex::unlock() {
  Native(storage_).unlock();
}

ConditionVariable::ConditionVariable() {
  new (storage_) std::condition_variable;
}

ConditionVariable::~ConditionVariable() {
  NativeCondition(storage_).~condition_variable();
}

void ConditionVariable::notify_one() {
  NativeCondition(storage_).notify_one();
}

void ConditionVariable::notify_all() {
  NativeCondition(storage_).notify_all();
}

void ConditionVariable::wait(std::unique_lock<Mutex>& lock) {
  // The caller's lock holds the std::mutex inside the Mutex: the wait borrows it and gives it
  // back held, as it found it.
  std::unique_lock<std::mutex> native(Native(lock.mutex()->storage_), std::adopt_lock);
  NativeCondition(storage_).wait(native);
  // Otherwise native's destructor would unlock the mutex, and the caller's lock would unlock it a
  // second time.
  native.release();
}

bool ConditionVariable::WaitFor(std::unique_lock<Mutex>& lock, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> native(Native(lock.mutex()->storage_), std::adopt_lock);
  const std::cv_status status =
      NativeCondition(storage_).wait_for(native, std::chrono::milliseconds(timeout_ms));
  native.release();
  // True also follows a wake-up without a notification, so callers must test their condition
  // again, as wait_until does.
  return status == std::cv_status::no_timeout;
}

}  // namespace vorad::platform
