// The slot threads: each takes the sweep's next address itself when its probe ends, until the
// search's last sweep has none left; the search thread starts them and delivers every record.
#ifndef VORAD_SEARCH_PROBE_WORKERS_H
#define VORAD_SEARCH_PROBE_WORKERS_H

#include "session/search_session.h"

namespace vorad {

// The body of a slot's thread. A probe sends up to Retries times and waits TimeoutMs after each
// send for its answer; a failed send ends it, an answer, a learnt mask or a cancel ends it early.
// The slot is handed its first address before its thread starts.
void RunProbeSlot(SearchSession* session, ProbeSlot* slot);

// With the session's mutex held: hands the slot the sweep's next address, counting the visited
// ones and passing over filtered ones. False, with the slot left free, when the sweep has no
// address left for it now: the sweep is done, cancelled, failed or has found its mask, or the
// next address starts at a percentage that the search thread has yet to deliver.
bool TakeAddress(SearchSession& session, ProbeSlot& slot);

// The sweep's progress at its next address: ProbesStarted x 100 / ProbeTotal, at most 100.
int32_t SweepPercentage(const SearchSession& session);

}  // namespace vorad

#endif
