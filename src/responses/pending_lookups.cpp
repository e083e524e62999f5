#include "responses/pending_lookups.h"

#include <map>

#include "frame/result_queue.h"
#include "frame/result_records.h"

namespace vorad {

namespace {

std::map<platform::LookupTask, std::unique_ptr<platform::LookupBuffer>>& Orphans() {
  static std::map<platform::LookupTask, std::unique_ptr<platform::LookupBuffer>> orphans;
  return orphans;
}

}  // namespace

int32_t PendingLookupCount = 1;

PendingLookupList& ReverseLookupList() {
  static PendingLookupList list;
  return list;
}

PendingLookupList& ForwardLookupList() {
  static PendingLookupList list;
  return list;
}

std::optional<PendingLookup> TakePendingLookup(PendingLookupList& list, platform::LookupTask task) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->task == task) {
      PendingLookup taken = std::move(*it);
      list.erase(it);
      return taken;
    }
  }
  return std::nullopt;
}

int32_t PublishPendingCount() {
  PendingLookupCount = static_cast<int32_t>(ReverseLookupList().size());
  return PendingLookupCount;
}

void FlushReverseLookups() {
  PendingLookupList& list = ReverseLookupList();
  for (std::size_t n = list.size(); n > 0; --n) {
    PendingLookup lookup = std::move(list.front());
    list.pop_front();
    platform::CancelLookup(lookup.task);
    uint32_t address = lookup.net_address;
    OrphanLookup(std::move(lookup));
    Results().Push(MakeNoHostNameRecord(address));
  }
}

void OrphanLookup(PendingLookup&& lookup) {
  try {
    Orphans()[lookup.task] = std::move(lookup.buffer);
  } catch (const std::bad_alloc&) {
    // Without room to keep it, the buffer is leaked rather than freed under a possible writer.
    static_cast<void>(lookup.buffer.release());
  }
}

bool ReleaseOrphanedLookup(platform::LookupTask task) {
  return Orphans().erase(task) > 0;
}

void ReleaseAllLookups() {
  Orphans().clear();
  ReverseLookupList().clear();
  ForwardLookupList().clear();
}

std::size_t OrphanedLookupCount() {
  return Orphans().size();
}

}  // namespace vorad
