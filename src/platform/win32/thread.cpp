#include "platform/thread.h"

#include <new>
#include <utility>

#include "platform/fault_injection.h"
#include "platform/win32/internal.h"

namespace vorad::platform {

namespace {

struct Start {
  std::function<void()> body;
  HMODULE module = nullptr;  // the reference that keeps our code mapped while the thread runs
};

DWORD WINAPI Trampoline(void* argument) {
  Start* start = static_cast<Start*>(argument);
  try {
    start->body();
  } catch (...) {
    // The thread ends here, as if its body had returned.
  }
  HMODULE module = start->module;
  // The body and what it holds go while the code that destroys them is surely still mapped.
  delete start;
  // The reference goes in the same call that ends the thread: an unload it allows never pulls
  // the code from under an instruction of ours.
  if (module) FreeLibraryAndExitThread(module, 0);
  return 0;
}

}  // namespace

SysResult Thread::Start(std::function<void()> body, std::size_t stack_bytes) {
  if (Joinable()) return SysResult::Failed(ERROR_BUSY);
  if (FaultInjected(FaultKind::kThread)) return SysResult::Failed(kInjectedError);
  auto* start = new (std::nothrow) struct Start;
  if (!start) return SysResult::Failed(ERROR_NOT_ENOUGH_MEMORY);
  try {
    start->body = std::move(body);
  } catch (...) {
    delete start;
    return SysResult::Failed(ERROR_NOT_ENOUGH_MEMORY);
  }
  // A reference to the module that holds this code (the DLL, or the program it is linked into),
  // so that a FreeLibrary by the host leaves it mapped until the thread has ended.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&Trampoline), &start->module)) {
    const DWORD error = GetLastError();
    delete start;
    return SysResult::Failed(error);
  }
  // The size is a reservation only: address space, committed page by page as the stack grows,
  // so that a small stack costs little to make.
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, stack_bytes, Trampoline, start,
                               stack_bytes ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, &id);
  if (!thread) {
    const DWORD error = GetLastError();
    FreeLibrary(start->module);
    delete start;
    return SysResult::Failed(error);
  }
  handle_ = reinterpret_cast<uintptr_t>(thread);
  return SysResult::Ok();
}

void Thread::Join() {
  if (!Joinable()) return;
  WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), INFINITE);
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = 0;
}

bool Thread::JoinFor(uint32_t timeout_ms) {
  if (!Joinable()) return true;
  // INFINITE is 0xFFFFFFFF: a bounded wait stays bounded.
  const DWORD wait = timeout_ms == INFINITE ? INFINITE - 1 : timeout_ms;
  if (WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), wait) != WAIT_OBJECT_0) return false;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = 0;
  return true;
}

void Thread::Detach() {
  if (!Joinable()) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = 0;
}

}  // namespace vorad::platform
