/*
 * Holds the running lookups in two lists under one mutex. Each public method locks for itself and
 * hands back values, not references into the lists, so no caller keeps an entry that another
 * thread could erase. The mutex is not recursive: these methods must not call one another.
 */
#include "responses/pending_lookups.h"

namespace vorad {

bool PendingLookups::Append(LookupList list, const PendingLookup& lookup) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A failed allocation leaves the list as it was.
  try {
    Of(list).push_back(lookup);
    return true;
  } catch (...) {
    return false;
  }
}

std::size_t PendingLookups::Entries(LookupList list) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Of(list).size();
}

std::optional<PendingLookup> PendingLookups::Take(LookupList list, platform::LookupTask task) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::list<PendingLookup>& entries = Of(list);
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->task == task) {
      // Copied first, because erase destroys the entry.
      const PendingLookup taken = *it;
      entries.erase(it);
      return taken;
    }
  }
  return std::nullopt;
}

bool PendingLookups::AddAnswerToReverse(uint32_t net_address, uint32_t search) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (PendingLookup& lookup : reverse_) {
    // Both must match, or an answer would be counted on an older search's lookup and never be
    // reported.
    if (lookup.net_address == net_address && lookup.search == search) {
      ++lookup.answers;
      return true;
    }
  }
  return false;
}

int32_t PendingLookups::Count(uint32_t search) {
  std::lock_guard<std::mutex> lock(mutex_);
  int32_t count = 0;
  for (const auto* entries : {&reverse_, &forward_}) {
    for (const PendingLookup& lookup : *entries) count += lookup.search == search ? 1 : 0;
  }
  return count;
}

std::list<PendingLookup> PendingLookups::TakeAllReverse() {
  std::list<PendingLookup> taken;
  std::lock_guard<std::mutex> lock(mutex_);
  // Swapping allocates nothing, so no entry can be lost halfway.
  taken.swap(reverse_);
  return taken;
}

}  // namespace vorad
