#include "responses/pending_lookups.h"

#include <list>
#include <map>
#include <mutex>

#include "frame/result_queue.h"
#include "frame/result_records.h"
#include "search/search_resources.h"

namespace vorad {

namespace {

struct Lists {
  std::mutex mutex;
  std::list<PendingLookup> reverse;
  std::list<PendingLookup> forward;
  std::map<platform::LookupTask, std::unique_ptr<platform::LookupBuffer>> orphans;

  std::list<PendingLookup>& Of(LookupList list) {
    return list == LookupList::kReverse ? reverse : forward;
  }
};

Lists& TheLists() {
  static Lists lists;
  return lists;
}

// Call with the lists' mutex held.
void OrphanLocked(Lists& lists, PendingLookup&& lookup) {
  try {
    lists.orphans[lookup.task] = std::move(lookup.buffer);
  } catch (const std::bad_alloc&) {
    // Without room to keep it, the buffer is leaked rather than freed under a possible writer.
    static_cast<void>(lookup.buffer.release());
  }
}

}  // namespace

int32_t PendingLookupCount = 1;

void AppendPendingLookup(LookupList list, PendingLookup lookup) {
  Lists& lists = TheLists();
  std::lock_guard<std::mutex> lock(lists.mutex);
  lists.orphans.erase(lookup.task);
  try {
    lists.Of(list).push_back(std::move(lookup));
  } catch (const std::bad_alloc&) {
    OrphanLocked(lists, std::move(lookup));
  }
}

std::size_t PendingLookupEntries(LookupList list) {
  Lists& lists = TheLists();
  std::lock_guard<std::mutex> lock(lists.mutex);
  return lists.Of(list).size();
}

std::optional<PendingLookup> TakePendingLookup(LookupList list, platform::LookupTask task) {
  Lists& lists = TheLists();
  std::lock_guard<std::mutex> lock(lists.mutex);
  std::list<PendingLookup>& entries = lists.Of(list);
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->task == task) {
      PendingLookup taken = std::move(*it);
      entries.erase(it);
      return taken;
    }
  }
  return std::nullopt;
}

int32_t PublishPendingCount() {
  Lists& lists = TheLists();
  const uint32_t search = RunningSearch;
  int32_t count = 0;
  {
    std::lock_guard<std::mutex> lock(lists.mutex);
    for (const auto* entries : {&lists.reverse, &lists.forward}) {
      for (const PendingLookup& lookup : *entries) count += lookup.search == search ? 1 : 0;
    }
  }
  PendingLookupCount = count;
  return count;
}

void FlushReverseLookups() {
  Lists& lists = TheLists();
  std::list<PendingLookup> flushed;
  {
    std::lock_guard<std::mutex> lock(lists.mutex);
    flushed.swap(lists.reverse);
  }
  for (PendingLookup& lookup : flushed) {
    platform::CancelLookup(lookup.task);
    uint32_t address = lookup.net_address;
    OrphanLookup(std::move(lookup));
    Results().Push(MakeNoHostNameRecord(address));
  }
}

void OrphanLookup(PendingLookup&& lookup) {
  Lists& lists = TheLists();
  std::lock_guard<std::mutex> lock(lists.mutex);
  OrphanLocked(lists, std::move(lookup));
}

void ClearReverseLookups() {
  Lists& lists = TheLists();
  std::lock_guard<std::mutex> lock(lists.mutex);
  while (!lists.reverse.empty()) {
    OrphanLocked(lists, std::move(lists.reverse.front()));
    lists.reverse.pop_front();
  }
}

bool ReleaseOrphanedLookup(platform::LookupTask task) {
  Lists& lists = TheLists();
  std::lock_guard<std::mutex> lock(lists.mutex);
  return lists.orphans.erase(task) > 0;
}

void ReleaseAllLookups() {
  Lists& lists = TheLists();
  std::lock_guard<std::mutex> lock(lists.mutex);
  lists.orphans.clear();
  lists.reverse.clear();
  lists.forward.clear();
}

std::size_t OrphanedLookupCount() {
  Lists& lists = TheLists();
  std::lock_guard<std::mutex> lock(lists.mutex);
  return lists.orphans.size();
}

}  // namespace vorad
