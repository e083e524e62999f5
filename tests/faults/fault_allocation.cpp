// Allocation failures for the fault walk: every operator new of the program consults the seam.
// Kept in a file of its own, so that no caller sees the pairing of new with free inline.
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "platform/fault_injection.h"

using vorad::platform::FaultKind;

namespace {

// The failed allocation's callers go to standard error, so that a run that goes wrong shows
// where its allocation failed.
bool Injected() {
  if (!vorad::platform::FaultInjected(FaultKind::kAllocation)) return false;
  void* frames[24];
  const int count = backtrace(frames, 24);
  static const char kHeader[] = "allocation failed at:\n";
  ssize_t ignored = write(2, kHeader, sizeof(kHeader) - 1);
  (void)ignored;
  backtrace_symbols_fd(frames, count, 2);
  return true;
}

}  // namespace

void* operator new(std::size_t size) {
  if (Injected()) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (Injected()) return nullptr;
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
