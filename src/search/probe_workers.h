// The slot threads: each takes one probe after another from its slot until the search ends.
#ifndef VORAD_SEARCH_PROBE_WORKERS_H
#define VORAD_SEARCH_PROBE_WORKERS_H

#include "session/search_session.h"

namespace vorad {

// The body of a slot's thread. A probe sends up to Retries times and waits TimeoutMs after each
// send for its answer; a failed send ends it, an answer, a learnt mask or a cancel ends it early.
void RunProbeSlot(SearchSession* session, ProbeSlot* slot);

}  // namespace vorad

#endif
