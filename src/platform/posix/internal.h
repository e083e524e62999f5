// Shared by the POSIX implementation files only.
#ifndef VORAD_PLATFORM_POSIX_INTERNAL_H
#define VORAD_PLATFORM_POSIX_INTERNAL_H

#include <cstdint>
#include <optional>
#include <string>

namespace vorad::platform::posix {

// Asks the event loop to post `message` (wparam the descriptor, lparam the read event) whenever
// the descriptor is readable; a message of 0 ends the watch. False when no loop runs.
bool WatchDescriptor(int descriptor, uint32_t message);

// Waits at most `timeout_ms` for one of `events` (poll's) on the descriptor, through
// interruptions; *ready tells whether it came. 0, or the error number of a failed wait.
uint32_t PollOne(int descriptor, short events, uint32_t timeout_ms, bool* ready);

// Whether the event loop runs, to which lookup completions are posted.
bool MessageLoopRunning();

// For tests: the call that resolver threads make in place of getnameinfo (reverse, the address
// in network order) or getaddrinfo (the name); null gives the system's back.
using LookupResolverForTesting = std::optional<std::string> (*)(bool reverse, uint32_t net_address,
                                                                const std::string& name);
void SetLookupResolverForTesting(LookupResolverForTesting resolver);

}  // namespace vorad::platform::posix

#endif
