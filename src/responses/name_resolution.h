// The name chain of an answering device, run on the message thread: a reverse lookup of its
// address, then a forward lookup of the name found, then the device's record.
#ifndef VORAD_RESPONSES_NAME_RESOLUTION_H
#define VORAD_RESPONSES_NAME_RESOLUTION_H

#include <cstdint>
#include <optional>
#include <string>

#include "responses/pending_lookups.h"
#include "session/search_session.h"

namespace vorad {

// An answer of the device: starts its reverse lookup, or, while one runs for the address, waits
// for that one. A lookup that cannot be started reports the device as "NoHostName".
void ResolveAnswer(SearchSession& session, PendingLookups& lookups, uint32_t net_address);

// The reverse lookup's completion starts the forward lookup of the name it found; the forward
// lookup's completion reports the device with the official name, or "NoHostName". `found` is
// what the platform handed over with the completion (platform::TakeLookupName). `session` is
// the running search, or null: a lookup reports only to the search that started it.
void OnAddressLookupDone(SearchSession* session, PendingLookups& lookups, uintptr_t task,
                         const std::optional<std::string>& found);
void OnNameLookupDone(SearchSession* session, PendingLookups& lookups, uintptr_t task,
                      const std::optional<std::string>& official);

// At the end of the sweep: every reverse lookup still running is cancelled and its device
// reported as "NoHostName".
void FlushReverseLookups(SearchSession* session, PendingLookups& lookups);
// The reverse and forward lookups of the running search.
int32_t PendingCount(SearchSession* session, PendingLookups& lookups);

}  // namespace vorad

#endif
