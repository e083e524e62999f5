/*
 * Turns answers into records through two asynchronous lookups, whose state waits in PendingLookups
 * between completions. An entry moves from the reverse list to the forward list with its address,
 * search number and answer count unchanged. A completion whose task is no longer listed is
 * ignored, so a message that arrives after a flush does no harm. Where a name cannot be had, a
 * record without one is reported; where an entry cannot be stored, the lookup is cancelled and the
 * search's lost_device flag is set.
 */
#include "responses/name_resolution.h"

#include <string>

#include "base/byte_order.h"
#include "base/host_name.h"
#include "frame/result_records.h"
#include "frame/window_messages.h"
#include "log/diagnostic_log.h"

namespace vorad {

namespace {

// The device's records, one for each answer that waited for its lookup, if the lookup belongs to
// the running search.
template <typename Make>
void Report(SearchSession* session, const PendingLookup& lookup, Make make) {
  // A lookup left over from an earlier search ends here without a record. With answers at 3, make
  // runs three times and three records are queued.
  if (!session || lookup.search != session->number) return;
  for (uint32_t i = 0; i < lookup.answers; ++i) session->Report(make());
}

void ReportNoHostName(SearchSession* session, const PendingLookup& lookup, const char* why) {
  if (why && LoggingActive()) {
    WriteLog({"No name for ", Dotted(NetToHost(lookup.net_address)), ": ", why});
  }
  Report(session, lookup, [&] { return MakeNoHostNameRecord(lookup.net_address); });
}

}  // namespace

void ResolveAnswer(SearchSession& session, PendingLookups& lookups, uint32_t net_address) {
  // Only the reverse list is searched: an answer that comes when the address has already moved on
  // to its forward lookup starts a chain of its own.
  if (lookups.AddAnswerToReverse(net_address, session.number)) return;
  const PendingLookup lookup{net_address,
                             platform::StartReverseLookup(net_address, WM_AD_ADDR_LOOKUP_DONE),
                             session.number, 1};
  if (!lookup.task) {
    return ReportNoHostName(&session, lookup, "the reverse lookup could not be started.");
  }
  if (!lookups.Append(LookupList::kReverse, lookup)) {
    // Without an entry the completion could not be matched to a device, so the lookup is not left
    // running.
    platform::CancelLookup(lookup.task);
    session.lost_device = true;
  }
}

void OnAddressLookupDone(SearchSession* session, PendingLookups& lookups, uintptr_t task,
                         const std::optional<std::string>& found) {
  std::optional<PendingLookup> lookup = lookups.Take(LookupList::kReverse, task);
  if (!lookup) return;
  // The session hears of the end even when the entry belongs to another search; the number is
  // compared only when reporting.
  if (session) session->LookupEnded();
  if (!found) return ReportNoHostName(session, *lookup, nullptr);
  // Trailing dots go before the forward lookup.
  std::string name;
  // The copy of the name can run out of memory; the device is then still reported, without a name.
  try {
    name.assign(WithoutTrailingDots(*found));
  } catch (...) {
    return ReportNoHostName(session, *lookup, "no memory for the name.");
  }
  const PendingLookup forward{lookup->net_address,
                              platform::StartForwardLookup(name.c_str(), WM_AD_NAME_LOOKUP_DONE),
                              lookup->search, lookup->answers};
  if (!forward.task) {
    return ReportNoHostName(session, forward, "the forward lookup could not be started.");
  }
  if (!lookups.Append(LookupList::kForward, forward)) {
    platform::CancelLookup(forward.task);
    if (session && forward.search == session->number) session->lost_device = true;
  }
}

void OnNameLookupDone(SearchSession* session, PendingLookups& lookups, uintptr_t task,
                      const std::optional<std::string>& official) {
  std::optional<PendingLookup> lookup = lookups.Take(LookupList::kForward, task);
  if (!lookup) return;
  if (session) session->LookupEnded();
  if (!official) return ReportNoHostName(session, *lookup, nullptr);
  Report(session, *lookup, [&] { return MakeDeviceRecord(lookup->net_address, *official); });
}

void FlushReverseLookups(SearchSession* session, PendingLookups& lookups) {
  // The list is emptied before the first cancel, so the lock is not held while lookups are
  // cancelled and records made.
  std::list<PendingLookup> flushed = lookups.TakeAllReverse();
  for (const PendingLookup& lookup : flushed) {
    platform::CancelLookup(lookup.task);
    ReportNoHostName(session, lookup, nullptr);
  }
}

int32_t PendingCount(SearchSession* session, PendingLookups& lookups) {
  return session ? lookups.Count(session->number) : 0;
}

}  // namespace vorad
