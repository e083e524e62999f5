// The host-name lookups in progress, and the handlers through which the search driver watches
// and ends them. The lists are used on the message thread, and by the search thread when it
// clears them at the start and end of a search; one lock keeps the two apart.
#ifndef VORAD_RESPONSES_PENDING_LOOKUPS_H
#define VORAD_RESPONSES_PENDING_LOOKUPS_H

#include <cstdint>
#include <list>
#include <memory>
#include <optional>

#include "platform/host_lookup.h"

namespace vorad {

struct PendingLookup {
  uint32_t net_address;  // the device's address; its bytes in memory are in network order
  platform::LookupTask task;
  std::unique_ptr<platform::LookupBuffer> buffer;
  uint32_t search = 0;  // the search that started it: only that one reports its device
};

enum class LookupList { kReverse, kForward };

// Appends at the back; the entry and its buffer now belong to the list. An orphan that had the
// same task handle has ended, since the system gave the handle out again: its buffer goes.
void AppendPendingLookup(LookupList list, PendingLookup lookup);
std::size_t PendingLookupEntries(LookupList list);

// The count that the last WM_AD_PENDING_COUNT published: the reverse and forward lookups of the
// running search, since its devices are reported only once both have finished. 1 until the
// first.
extern int32_t PendingLookupCount;

// Unlinks the first entry of the task and hands it over, buffer included.
std::optional<PendingLookup> TakePendingLookup(LookupList list, platform::LookupTask task);

int32_t PublishPendingCount();
void FlushReverseLookups();

// Takes a lookup off its list while it may still complete. Its buffer stays the library's until
// the lookup's completion arrives or the socket library is gone, since the system may still write
// into it after a cancel.
void OrphanLookup(PendingLookup&& lookup);
// Empties the reverse list without cancelling anything; its lookups become orphans.
void ClearReverseLookups();
// Run for every lookup completion before its handler: true when the task was orphaned, whose
// buffer is then released and whose completion is otherwise ignored.
bool ReleaseOrphanedLookup(platform::LookupTask task);
// After the socket library is cleaned up and the message thread has ended: no lookup can write
// any more, so every buffer is released. Runs on the thread that stopped the library.
void ReleaseAllLookups();
std::size_t OrphanedLookupCount();

}  // namespace vorad

#endif
