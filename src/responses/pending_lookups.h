// The host-name lookups in progress. They belong to the message thread, which runs one handler
// at a time; the lock keeps them whole against the thread that stops the library. What a lookup
// writes while it runs is the platform's (platform/host_lookup.h): an entry here is only the
// device's side of it.
#ifndef VORAD_RESPONSES_PENDING_LOOKUPS_H
#define VORAD_RESPONSES_PENDING_LOOKUPS_H

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

#include "platform/host_lookup.h"

namespace vorad {

struct PendingLookup {
  uint32_t net_address;  // the device's address; its bytes in memory are in network order
  platform::LookupTask task;
  uint32_t search = 0;   // the search that started it: only that one reports its device
  uint32_t answers = 1;  // the device's answers that wait for this lookup: one record each
};

enum class LookupList { kReverse, kForward };

class PendingLookups {
 public:
  PendingLookups() = default;
  PendingLookups(const PendingLookups&) = delete;
  PendingLookups& operator=(const PendingLookups&) = delete;

  // Appends at the back; false when no room could be had.
  bool Append(LookupList list, const PendingLookup& lookup);
  std::size_t Entries(LookupList list);

  // Unlinks the first entry of the task and hands it over.
  std::optional<PendingLookup> Take(LookupList list, platform::LookupTask task);
  // Counts one more answer for the running reverse lookup of the address in that search; false
  // when none runs.
  bool AddAnswerToReverse(uint32_t net_address, uint32_t search);

  // The reverse and forward lookups of the search.
  int32_t Count(uint32_t search);
  // Empties the reverse list; its entries are handed over.
  std::list<PendingLookup> TakeAllReverse();

 private:
  std::list<PendingLookup>& Of(LookupList list) {
    return list == LookupList::kReverse ? reverse_ : forward_;
  }

  std::mutex mutex_;
  std::list<PendingLookup> reverse_;
  std::list<PendingLookup> forward_;
};

}  // namespace vorad

#endif
