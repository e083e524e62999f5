#include "platform/thread.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <new>
#include <utility>

#include "platform/fault_injection.h"

namespace vorad::platform {

namespace {

struct Start {
  std::function<void()> body;
};

void* Trampoline(void* argument) {
  Start* start = static_cast<Start*>(argument);
  try {
    start->body();
  } catch (...) {
    // The thread ends here, as if its body had returned.
  }
  delete start;
  return nullptr;
}

}  // namespace

SysResult Thread::Start(std::function<void()> body, std::size_t stack_bytes) {
  if (Joinable()) return SysResult::Failed(EBUSY);
  if (FaultInjected(FaultKind::kThread)) return SysResult::Failed(kInjectedError);
  auto* start = new (std::nothrow) struct Start;
  if (!start) return SysResult::Failed(ENOMEM);
  try {
    start->body = std::move(body);
  } catch (...) {
    delete start;
    return SysResult::Failed(ENOMEM);
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stack_bytes) {
    const std::size_t minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    std::size_t size = stack_bytes < minimum ? minimum : stack_bytes;
    pthread_attr_setstacksize(&attributes, size);
  }
  pthread_t thread;
  int rc = pthread_create(&thread, &attributes, Trampoline, start);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    delete start;
    return SysResult::Failed(static_cast<uint32_t>(rc));
  }
  handle_ = static_cast<uintptr_t>(thread);
  return SysResult::Ok();
}

void Thread::Join() {
  if (!Joinable()) return;
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  handle_ = 0;
}

bool Thread::JoinFor(uint32_t timeout_ms) {
  if (!Joinable()) return true;
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  if (pthread_timedjoin_np(static_cast<pthread_t>(handle_), nullptr, &deadline) != 0) {
    return false;
  }
  handle_ = 0;
  return true;
}

void Thread::Detach() {
  if (!Joinable()) return;
  pthread_detach(static_cast<pthread_t>(handle_));
  handle_ = 0;
}

}  // namespace vorad::platform
