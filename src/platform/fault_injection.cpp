#include "platform/fault_injection.h"

#include <atomic>
#include <cstddef>

namespace vorad::platform {

namespace {

constexpr std::size_t kKinds = static_cast<std::size_t>(FaultKind::kCount);

// Plain atomics with constant initialisation: usable from operator new at any time, never
// destroyed before a late caller.
std::atomic<bool> g_armed{false};
std::atomic<bool> g_nth_armed{false};
std::atomic<uint8_t> g_kind{0};
std::atomic<uint64_t> g_nth{0};
std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_every[kKinds] = {};
std::atomic<uint64_t> g_kind_calls[kKinds] = {};
std::atomic<uint64_t> g_no_room_every[kKinds] = {};

void UpdateArmed() {
  bool armed = g_nth_armed.load();
  for (const auto& every : g_every) armed = armed || every.load() != 0;
  for (const auto& every : g_no_room_every) armed = armed || every.load() != 0;
  g_armed.store(armed);
}

}  // namespace

void ArmFault(FaultKind kind, uint64_t nth) {
  // Off while its fields change, so that a call starting in between is not matched against a
  // half-written trigger.
  g_nth_armed.store(false);
  g_kind.store(static_cast<uint8_t>(kind));
  g_nth.store(nth);
  g_calls.store(0);
  if (static_cast<std::size_t>(kind) < kKinds)
    g_kind_calls[static_cast<std::size_t>(kind)].store(0);
  g_nth_armed.store(true);
  g_armed.store(true);
}

void ArmTransientFaults(FaultKind kind, uint64_t every) {
  const std::size_t k = static_cast<std::size_t>(kind);
  if (k >= kKinds) return;
  g_every[k].store(0);
  g_kind_calls[k].store(0);
  g_every[k].store(every);
  UpdateArmed();
}

void ArmNoRoomFaults(FaultKind kind, uint64_t every) {
  const std::size_t k = static_cast<std::size_t>(kind);
  if (k >= kKinds) return;
  g_no_room_every[k].store(0);
  g_kind_calls[k].store(0);
  g_no_room_every[k].store(every);
  UpdateArmed();
}

void DisarmFaults() {
  g_armed.store(false);
  g_nth_armed.store(false);
  for (auto& every : g_every) every.store(0);
  for (auto& every : g_no_room_every) every.store(0);
}

uint64_t FaultCalls() {
  return g_calls.load();
}

uint64_t FaultCalls(FaultKind kind) {
  const std::size_t k = static_cast<std::size_t>(kind);
  return k < kKinds ? g_kind_calls[k].load() : 0;
}

Injection InjectedFault(FaultKind kind) {
  if (!g_armed.load(std::memory_order_relaxed)) return Injection::kNone;
  const std::size_t k = static_cast<std::size_t>(kind);
  if (k >= kKinds) return Injection::kNone;
  Injection injection = Injection::kNone;
  const uint64_t call = g_kind_calls[k].fetch_add(1) + 1;
  const uint64_t every = g_every[k].load();
  if (every != 0 && call % every == 0) injection = Injection::kTransient;
  const uint64_t no_room = g_no_room_every[k].load();
  if (no_room != 0 && call % no_room == 0) injection = Injection::kNoRoom;
  if (g_nth_armed.load() && g_kind.load() == static_cast<uint8_t>(kind)) {
    if (g_calls.fetch_add(1) + 1 == g_nth.load()) injection = Injection::kFailure;
  }
  return injection;
}

bool FaultInjected(FaultKind kind) {
  return InjectedFault(kind) != Injection::kNone;
}

}  // namespace vorad::platform
