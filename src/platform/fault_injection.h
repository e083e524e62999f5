// A test-only seam: makes the Nth fallible call of one kind fail, or every Nth call of some kinds
// report a transient error, so that tests can walk every failure a search may meet. Unarmed (the
// only state outside tests) each check is one relaxed atomic load.
#ifndef VORAD_PLATFORM_FAULT_INJECTION_H
#define VORAD_PLATFORM_FAULT_INJECTION_H

#include <cstdint>

#include "platform/result.h"

namespace vorad::platform {

enum class FaultKind : uint8_t {
  kAllocation,  // operator new in the test program that arms it
  kSocket,      // socket creation
  kSend,        // sendto
  kReceive,     // recvfrom
  kThread,      // thread start
  kLookup,      // start of a host lookup
  kLogOpen,     // creation of the log file
  kRandom,      // each of the system's random sources (Linux: getrandom, then /dev/urandom)
  kCount,
};

// Calls of `kind` from now on are counted from 1; call number `nth` fails (0: none fails, but
// calls are still counted). DisarmFaults() stops all of it.
void ArmFault(FaultKind kind, uint64_t nth);
void DisarmFaults();
// The calls of the armed kind counted since ArmFault.
uint64_t FaultCalls();

// From now on every `every`-th call of `kind` (the every-th, the 2*every-th, ...) reports a
// transient error; 0 turns it off for the kind. Several kinds may be armed so at once, and
// together with ArmFault.
void ArmTransientFaults(FaultKind kind, uint64_t every);
// The calls of `kind` counted since that kind was last armed by either mode, while anything was
// armed.
uint64_t FaultCalls(FaultKind kind);

// Likewise, every `every`-th call of `kind` reports that the system has no room for it now (a
// send refused for want of buffers or of neighbour entries); it takes precedence over a transient
// error on the same call.
void ArmNoRoomFaults(FaultKind kind, uint64_t every);

enum class Injection : uint8_t { kNone, kFailure, kTransient, kNoRoom };
// Called by the platform at each fallible call of `kind`: what this call must report.
Injection InjectedFault(FaultKind kind);
// True when this call must fail, by either mode.
bool FaultInjected(FaultKind kind);

// The error number that an injected failure reports.
constexpr uint32_t kInjectedError = 0x5EED;

// What a call reports for an injected fault.
inline SysResult InjectedResult(Injection injection) {
  return {injection == Injection::kTransient ? SysResult::Kind::kTransient
          : injection == Injection::kNoRoom  ? SysResult::Kind::kWouldBlock
                                             : SysResult::Kind::kFailed,
          kInjectedError};
}

}  // namespace vorad::platform

#endif
