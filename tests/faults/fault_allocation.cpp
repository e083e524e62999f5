// Allocation failures for the fault walk: every operator new of the program consults the seam.
// Kept in a file of its own, so that no caller sees the pairing of new with free inline.
#include <cstdlib>
#include <new>

#include "platform/fault_injection.h"

using vorad::platform::FaultKind;

void* operator new(std::size_t size) {
  if (vorad::platform::FaultInjected(FaultKind::kAllocation)) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (vorad::platform::FaultInjected(FaultKind::kAllocation)) return nullptr;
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
