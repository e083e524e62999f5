#include "platform/thread.h"

#include <dlfcn.h>
#include <link.h>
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
  void* module = nullptr;  // the reference that keeps our code mapped while the thread runs
};

void* Trampoline(void* argument);

// The shared object that holds this code; null when the code is part of the program itself,
// which is never unloaded.
const char* OwnObject() {
  static const char* const path = []() -> const char* {
    Dl_info info;
    link_map* map = nullptr;
    if (!dladdr1(reinterpret_cast<void*>(&Trampoline), &info, reinterpret_cast<void**>(&map),
                 RTLD_DL_LINKMAP) ||
        !map || !map->l_name || !map->l_name[0]) {
      return nullptr;
    }
    return map->l_name;
  }();
  return path;
}

// A thread's reference to the shared object is its value under this key, whose destructor is
// dlclose itself: the C library releases the reference after the thread's body and everything of
// ours on its stack have returned, so an unload that it allows never pulls code from under an
// instruction of ours. The key goes with the object's last reference.
struct ModuleKey {
  ModuleKey() {
    using Destructor = void (*)(void*);
    created = pthread_key_create(
                  &key, reinterpret_cast<Destructor>(reinterpret_cast<void (*)()>(&dlclose))) == 0;
    // Without a key no thread can hand its reference to the C library: the object then stays
    // loaded for the rest of the process instead.
    if (!created && OwnObject()) dlopen(OwnObject(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  }
  ~ModuleKey() {
    if (created) pthread_key_delete(key);
  }
  pthread_key_t key;
  bool created = false;
};

ModuleKey& TheModuleKey() {
  static ModuleKey module_key;
  return module_key;
}

// A new reference to the shared object, taken for a thread about to start; null when none is
// needed. False when one is needed and cannot be had.
bool ReferenceModule(void** module) {
  *module = nullptr;
  if (!OwnObject() || !TheModuleKey().created) return true;
  *module = dlopen(OwnObject(), RTLD_LAZY | RTLD_NOLOAD);
  return *module != nullptr;
}

void* Trampoline(void* argument) {
  Start* start = static_cast<Start*>(argument);
  // Should the value find no room, the reference is kept for good rather than released by code
  // of ours that may be unmapped under it.
  if (start->module) pthread_setspecific(TheModuleKey().key, start->module);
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
  if (!ReferenceModule(&start->module)) {
    delete start;
    return SysResult::Failed(ENOENT);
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
    // This thread is in a call of the host's, or is one of ours holding its own reference: the
    // release cannot unload the object under it.
    if (start->module) dlclose(start->module);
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
