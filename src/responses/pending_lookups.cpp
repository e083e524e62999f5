#include "responses/pending_lookups.h"

namespace vorad {

void PendingLookups::OrphanLocked(PendingLookup&& lookup) {
  try {
    orphans_[lookup.task] = std::move(lookup.buffer);
  } catch (...) {
    // Without room to keep it, the buffer is leaked rather than freed under a possible writer.
    static_cast<void>(lookup.buffer.release());
  }
}

bool PendingLookups::Append(LookupList list, PendingLookup lookup) {
  std::lock_guard<std::mutex> lock(mutex_);
  orphans_.erase(lookup.task);
  try {
    Of(list).push_back(std::move(lookup));
    return true;
  } catch (...) {
    OrphanLocked(std::move(lookup));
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
      PendingLookup taken = std::move(*it);
      entries.erase(it);
      return taken;
    }
  }
  return std::nullopt;
}

bool PendingLookups::AddAnswerToReverse(uint32_t net_address, uint32_t search) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (PendingLookup& lookup : reverse_) {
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
  taken.swap(reverse_);
  return taken;
}

void PendingLookups::Orphan(PendingLookup&& lookup) {
  std::lock_guard<std::mutex> lock(mutex_);
  OrphanLocked(std::move(lookup));
}

bool PendingLookups::ReleaseOrphan(platform::LookupTask task) {
  std::lock_guard<std::mutex> lock(mutex_);
  return orphans_.erase(task) > 0;
}

std::size_t PendingLookups::OrphanCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return orphans_.size();
}

void PendingLookups::ReleaseAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  orphans_.clear();
  reverse_.clear();
  forward_.clear();
}

}  // namespace vorad
