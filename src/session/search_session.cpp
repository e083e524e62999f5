#include "session/search_session.h"

namespace vorad {

SearchSession::SearchSession(uint32_t number_, bool resolve_names_, ResultCallback callback_)
    : number(number_), resolve_names(resolve_names_), callback(callback_) {}

SearchSession::~SearchSession() {
  {
    std::lock_guard<platform::Mutex> lock(mutex);
    ending = true;
    work.notify_all();
  }
  cancel.Set();
  for (auto& slot : slots) {
    slot->response.Set();
    slot->thread.Join();
  }
}

void SearchSession::Cancel() {
  cancel.Set();
  std::lock_guard<platform::Mutex> lock(mutex);
  for (auto& slot : slots) slot->response.Set();
  wake.notify_all();
}

void SearchSession::Stop() {
  stopped = true;
  Cancel();
}

bool SearchSession::Report(DeviceRecordBytes record) {
  const bool queued = results.Push(std::move(record));
  if (!queued) lost_device = true;
  {
    // Taken after the push: a search thread that found the queue empty is already waiting.
    std::lock_guard<platform::Mutex> lock(mutex);
  }
  wake.notify_all();
  return queued;
}

void SearchSession::LookupEnded() {
  {
    std::lock_guard<platform::Mutex> lock(mutex);
    ++lookups_ended;
  }
  wake.notify_all();
}

bool SearchSession::MayAnswer(uint32_t address) const {
  for (const AddressRange& range : answer_ranges) {
    if (range.Contains(address)) return true;
  }
  return false;
}

ProbeSlot* SearchSession::SlotProbing(uint32_t address) {
  if (address == 0) return nullptr;
  for (auto& slot : slots) {
    if (slot->busy && slot->target == address) return slot.get();
  }
  return nullptr;
}

}  // namespace vorad
