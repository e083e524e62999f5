#include "platform/fault_injection.h"

#include <atomic>

namespace vorad::platform {

namespace {

// Plain atomics with constant initialisation: usable from operator new at any time, never
// destroyed before a late caller.
std::atomic<bool> g_armed{false};
std::atomic<uint8_t> g_kind{0};
std::atomic<uint64_t> g_nth{0};
std::atomic<uint64_t> g_calls{0};

}  // namespace

void ArmFault(FaultKind kind, uint64_t nth) {
  g_armed.store(false);
  g_kind.store(static_cast<uint8_t>(kind));
  g_nth.store(nth);
  g_calls.store(0);
  g_armed.store(true);
}

void DisarmFaults() {
  g_armed.store(false);
}

uint64_t FaultCalls() {
  return g_calls.load();
}

bool FaultInjected(FaultKind kind) {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  if (g_kind.load() != static_cast<uint8_t>(kind)) return false;
  const uint64_t call = g_calls.fetch_add(1) + 1;
  return call == g_nth.load();
}

}  // namespace vorad::platform
