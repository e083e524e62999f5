#include "responses/name_resolution.h"

#include <cstring>
#include <memory>
#include <new>

#include "frame/result_queue.h"
#include "frame/result_records.h"
#include "frame/window_messages.h"
#include "platform/host_lookup.h"
#include "responses/pending_lookups.h"
#include "search/search_resources.h"

namespace vorad {

namespace {

// A device is reported only by the search that found it.
void Report(const PendingLookup& lookup, DeviceRecordBytes record) {
  if (lookup.search == RunningSearch) Results().Push(std::move(record));
}

}  // namespace

bool StartReverseLookup(uint32_t net_address) {
  std::unique_ptr<platform::LookupBuffer> buffer(new (std::nothrow) platform::LookupBuffer);
  if (!buffer) return false;
  platform::ClearHostEntryName(*buffer);
  platform::LookupTask task =
      platform::StartReverseLookup(net_address, buffer.get(), WM_AD_ADDR_LOOKUP_DONE);
  if (!task) return false;
  AppendPendingLookup(LookupList::kReverse,
                      PendingLookup{net_address, task, std::move(buffer), RunningSearch});
  return true;
}

void OnAddressLookupDone(uintptr_t task) {
  std::optional<PendingLookup> lookup = TakePendingLookup(LookupList::kReverse, task);
  if (!lookup) return;
  const char* found = platform::HostEntryName(*lookup->buffer);
  if (!found) {
    Report(*lookup, MakeNoHostNameRecord(lookup->net_address));
    return;
  }
  // Trailing dots go before the forward lookup; the name lies in the buffer, which is ours now.
  char* name = const_cast<char*>(found);
  for (std::size_t n = std::strlen(name); n > 0 && name[n - 1] == '.'; --n) name[n - 1] = '\0';

  std::unique_ptr<platform::LookupBuffer> forward(new (std::nothrow) platform::LookupBuffer());
  if (!forward) return;  // the device is not reported
  platform::LookupTask next =
      platform::StartForwardLookup(name, forward.get(), WM_AD_NAME_LOOKUP_DONE);
  if (!next) return;
  AppendPendingLookup(LookupList::kForward,
                      PendingLookup{lookup->net_address, next, std::move(forward), lookup->search});
}

void OnNameLookupDone(uintptr_t task) {
  std::optional<PendingLookup> lookup = TakePendingLookup(LookupList::kForward, task);
  if (!lookup) return;
  const char* official = platform::HostEntryName(*lookup->buffer);
  Report(*lookup, official ? MakeDeviceRecord(lookup->net_address, official)
                           : MakeNoHostNameRecord(lookup->net_address));
}

}  // namespace vorad
