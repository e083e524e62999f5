// The host-name lookups in progress. They belong to the message thread, which runs one handler
// at a time; the lock keeps them whole against the thread that stops the library.
#ifndef VORAD_RESPONSES_PENDING_LOOKUPS_H
#define VORAD_RESPONSES_PENDING_LOOKUPS_H

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/host_lookup.h"

namespace vorad {

struct PendingLookup {
  uint32_t net_address;  // the device's address; its bytes in memory are in network order
  platform::LookupTask task;
  std::unique_ptr<platform::LookupBuffer> buffer;
  uint32_t search = 0;   // the search that started it: only that one reports its device
  uint32_t answers = 1;  // the device's answers that wait for this lookup: one record each
};

enum class LookupList { kReverse, kForward };

class PendingLookups {
 public:
  PendingLookups() = default;
  PendingLookups(const PendingLookups&) = delete;
  PendingLookups& operator=(const PendingLookups&) = delete;

  // Appends at the back; the entry and its buffer now belong to the list. An orphan that had the
  // same task handle has ended, since the system gave the handle out again: its buffer goes.
  // False (the lookup then orphaned) when no room could be had.
  bool Append(LookupList list, PendingLookup lookup);
  std::size_t Entries(LookupList list);

  // Unlinks the first entry of the task and hands it over, buffer included.
  std::optional<PendingLookup> Take(LookupList list, platform::LookupTask task);
  // Counts one more answer for the running reverse lookup of the address in that search; false
  // when none runs.
  bool AddAnswerToReverse(uint32_t net_address, uint32_t search);

  // The reverse and forward lookups of the search.
  int32_t Count(uint32_t search);
  // Empties the reverse list; its entries are handed over, buffers included.
  std::list<PendingLookup> TakeAllReverse();

  // Takes a lookup off its list while it may still complete. Its buffer stays the library's until
  // the lookup's completion arrives, since the system may still write into it after a cancel.
  void Orphan(PendingLookup&& lookup);
  // Run for every lookup completion before its handler: true when the task was orphaned, whose
  // buffer is then released and whose completion is otherwise ignored.
  bool ReleaseOrphan(platform::LookupTask task);
  std::size_t OrphanCount();
  // Once no lookup can write any more: every buffer is released.
  void ReleaseAll();

 private:
  void OrphanLocked(PendingLookup&& lookup);
  std::list<PendingLookup>& Of(LookupList list) {
    return list == LookupList::kReverse ? reverse_ : forward_;
  }

  std::mutex mutex_;
  std::list<PendingLookup> reverse_;
  std::list<PendingLookup> forward_;
  std::map<platform::LookupTask, std::unique_ptr<platform::LookupBuffer>> orphans_;
};

}  // namespace vorad

#endif
