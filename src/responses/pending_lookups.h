// The lookups in progress, and the handlers through which the search driver watches and ends them.
#ifndef VORAD_RESPONSES_PENDING_LOOKUPS_H
#define VORAD_RESPONSES_PENDING_LOOKUPS_H

#include <cstdint>

namespace vorad {

// Publishes the number of pending lookups and returns it.
int32_t PublishPendingCount();
// Ends the pending reverse lookups at the end of a search.
void FlushReverseLookups();

}  // namespace vorad

#endif
