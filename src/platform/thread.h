// The library's own threads. A thread runs its body with every exception caught, so that none
// ends the thread through the runtime, and holds a reference to the library's module (the DLL,
// or the shared object) from before it starts until after its last instruction of ours, so that
// an unload by the host never unmaps code that a thread still executes.
#ifndef VORAD_PLATFORM_THREAD_H
#define VORAD_PLATFORM_THREAD_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/result.h"

namespace vorad::platform {

class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // A thread still joinable here is detached, never joined or terminated: a destructor may run
  // at process exit, when the thread is already gone.
  ~Thread() { Detach(); }

  // Starts `body` on a new thread with a stack of at least `stack_bytes` (0: the system's
  // default). Fails when the thread cannot be made; nothing then runs.
  SysResult Start(std::function<void()> body, std::size_t stack_bytes = 0);
  bool Joinable() const { return handle_ != 0; }
  // Waits for the thread to end.
  void Join();
  // Waits at most `timeout_ms`; true when the thread has ended (it is then joined).
  bool JoinFor(uint32_t timeout_ms);
  void Detach();

 private:
  uintptr_t handle_ = 0;
};

}  // namespace vorad::platform

#endif
