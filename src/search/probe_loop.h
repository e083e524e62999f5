// The loop that drives every probe of a sweep on the search thread: it takes the sweep's
// addresses into the probe window as entries free up, sends each try, and waits for the earliest
// deadline or for something to do (an answer, a record, a learnt mask, a cancel).
#ifndef VORAD_SEARCH_PROBE_LOOP_H
#define VORAD_SEARCH_PROBE_LOOP_H

#include <cstdint>
#include <functional>

#include "frame/result_delivery.h"
#include "search/search_run.h"
#include "session/search_session.h"
#include "session/sweep_cursor.h"

namespace vorad {

// Whether a target of the sweep is still in the host's target list as its turn comes: the
// driver's to decide. An empty one keeps every target.
using StillListed = std::function<bool(const SweepTarget&)>;

// Runs the sweep to its end: every target walked and every probe ended. A probe sends up to
// Retries times and each try lasts TimeoutMs, both read as the try starts and held within the
// search's start values and the presets (RetriesNow, TimeoutNow); an answer, a learnt mask or a
// cancel ends it early. Probing, each new percentage reaches the host before the address that
// starts it is taken, and records reach it as soon as they are queued, until a cancel closes the
// session's delivery gate. A mask sweep ends once its mask is learnt. Raises SearchFailure with
// AD_CANCELLED or AD_GENERAL_FAILURE.
void RunSweep(SearchSession& session, SearchRun& run, ResultDelivery& delivery, SweepCursor& cursor,
              const StillListed& still_listed = {});

// The system dropped datagrams on a probe socket after one that arrived at `since` and before one
// that arrived at `arrived`: each probe whose try had gone out by then is sent again without
// counting a try, SearchSession::kResendsAfterDrops times at most. False when an answer may be lost
// for good: a probe ended unanswered after `since`, or one could be sent again no more.
bool ResendForDrops(ProbeWindow& window, ProbeWindow::Clock::time_point since,
                    ProbeWindow::Clock::time_point arrived);

// The probe pass's progress at its next address: ProbesStarted x 100 / ProbeTotal, at most 100.
int32_t SweepPercentage(const SearchRun& run);

}  // namespace vorad

#endif
