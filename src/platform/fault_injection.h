// A test-only seam: makes the Nth fallible call of one kind fail, so that tests can walk every
// failure a search may meet. Unarmed (the only state outside tests) each check is one relaxed
// atomic load.
#ifndef VORAD_PLATFORM_FAULT_INJECTION_H
#define VORAD_PLATFORM_FAULT_INJECTION_H

#include <cstdint>

namespace vorad::platform {

enum class FaultKind : uint8_t {
  kAllocation,  // operator new in the test program that arms it
  kSocket,      // socket creation
  kSend,        // sendto
  kReceive,     // recvfrom
  kThread,      // thread start
  kLookup,      // start of a host lookup
  kLogOpen,     // creation of the log file
  kCount,
};

// Calls of `kind` from now on are counted from 1; call number `nth` fails (0: none fails, but
// calls are still counted). Disarm() stops all of it.
void ArmFault(FaultKind kind, uint64_t nth);
void DisarmFaults();
// The calls of the armed kind counted since ArmFault.
uint64_t FaultCalls();

// Called by the platform at each fallible call of `kind`: true when this one must fail.
bool FaultInjected(FaultKind kind);

// The error number that an injected failure reports.
constexpr uint32_t kInjectedError = 0x5EED;

}  // namespace vorad::platform

#endif
