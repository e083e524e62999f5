#include "platform/sync.h"

#include "platform/win32/internal.h"

namespace vorad::platform {

// Slim reader/writer locks and condition variables wait in the process itself; a contended wait
// costs no round trip to the kernel's object manager, unlike an event or a semaphore.
namespace {

static_assert(sizeof(SRWLOCK) <= 64 && sizeof(CONDITION_VARIABLE) <= 64);

SRWLOCK* Srw(unsigned char* storage) {
  return reinterpret_cast<SRWLOCK*>(storage);
}

CONDITION_VARIABLE* Condition(unsigned char* storage) {
  return reinterpret_cast<CONDITION_VARIABLE*>(storage);
}

}  // namespace

Mutex::Mutex() {
  InitializeSRWLock(Srw(storage_));
}

Mutex::~Mutex() = default;

void Mutex::lock() {
  AcquireSRWLockExclusive(Srw(storage_));
}

void Mutex::unlock() {
  ReleaseSRWLockExclusive(Srw(storage_));
}

ConditionVariable::ConditionVariable() {
  InitializeConditionVariable(Condition(storage_));
}

ConditionVariable::~ConditionVariable() = default;

void ConditionVariable::notify_one() {
  WakeConditionVariable(Condition(storage_));
}

void ConditionVariable::notify_all() {
  WakeAllConditionVariable(Condition(storage_));
}

void ConditionVariable::wait(std::unique_lock<Mutex>& lock) {
  SleepConditionVariableSRW(Condition(storage_), Srw(lock.mutex()->storage_), INFINITE, 0);
}

bool ConditionVariable::WaitFor(std::unique_lock<Mutex>& lock, uint32_t timeout_ms) {
  // INFINITE is 0xFFFFFFFF: a bounded wait stays bounded.
  const DWORD wait = timeout_ms == INFINITE ? INFINITE - 1 : timeout_ms;
  return SleepConditionVariableSRW(Condition(storage_), Srw(lock.mutex()->storage_), wait, 0) != 0;
}

}  // namespace vorad::platform
