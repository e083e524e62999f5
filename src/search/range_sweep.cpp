#include "search/range_sweep.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "frame/result_delivery.h"
#include "log/diagnostic_log.h"
#include "platform/system.h"
#include "search/probe_workers.h"
#include "search/search_failure.h"
#include "targets/search_address_list.h"

namespace vorad {

uint32_t AddressCount(uint32_t value) {
  if (value == 0 || (value & 1u)) return 0;
  return value & (~value + 1);  // the lowest set bit
}

bool IsAddressFiltered(uint32_t address) {
  const uint32_t a = address >> 24, b = (address >> 16) & 0xFF, c = (address >> 8) & 0xFF,
                 d = address & 0xFF;
  return d == 255 || c == 0 || c == 255 || b == 0 || b == 255 || (d == 0 && a < 224);
}

std::size_t FindFreeSlot(SearchResources& search) {
  for (std::size_t i = 0; i < search.slots.size(); ++i) {
    ProbeSlot& slot = *search.slots[i];
    if (!slot.worker.joinable()) return i;
    if (slot.ended) {
      slot.worker.join();
      return i;
    }
  }
  return search.slots.size();
}

std::optional<std::size_t> FindSlotByAddress(const SearchResources& search, uint32_t address) {
  for (std::size_t i = 0; i < search.slots.size(); ++i) {
    if (search.slots[i]->target == address) return i;
  }
  return std::nullopt;
}

uint32_t UsableLearnedMask(uint32_t network, uint32_t mask) {
  return ValidateSearchAddress({network & mask, mask, AD_TYPE_SUBNET}) == 0 ? mask : kDefaultMask;
}

namespace {

[[noreturn]] void GeneralFailure() {
  throw SearchFailure{AD_GENERAL_FAILURE};
}

// Blocks while every slot runs a live worker, whatever the table's size.
void WaitForFreeSlot(SearchResources& search) {
  std::unique_lock<std::mutex> lock(search.ended_mutex);
  search.worker_ended.wait(lock, [&] {
    return std::any_of(search.slots.begin(), search.slots.end(),
                       [](const auto& slot) { return !slot->worker.joinable() || slot->ended; }) ||
           search.slots.empty();
  });
}

constexpr int kThreadAttempts = 5;
constexpr auto kThreadRetryPause = std::chrono::milliseconds(5000);

// With the slot table mutex held.
void StartWorker(SearchResources& search, std::size_t index, ProbeWorker worker) {
  ProbeSlot& slot = *search.slots[index];
  for (int attempt = 1;; ++attempt) {
    try {
      slot.ended = false;
      slot.worker = std::thread(worker, &search, index);
      return;
    } catch (const std::system_error& e) {
      if (attempt == kThreadAttempts) {
        WriteLog({"Error creating thread. Error = ", Decimal(e.code().value()), "."});
        GeneralFailure();
      }
      std::this_thread::sleep_for(kThreadRetryPause);
      WriteLog({"Retrying thread creation."});
    }
  }
}

int32_t SweepPercentage() {
  if (ProbeTotal == 0) return 0;
  return static_cast<int32_t>(std::min<uint64_t>(100, ProbesStarted * 100 / ProbeTotal));
}

}  // namespace

uint32_t RangeSweep(uint32_t mode, const SearchFlags& flags, SearchAddress& entry) {
  SearchResources& search = *ActiveSearch();
  bool mask_found = false;
  int32_t last_percentage = -1;
  uint16_t identifier;
  {
    std::lock_guard<std::mutex> lock(search.slot_table_mutex);
    if (++SweepCounter == 0) SweepCounter = 1;
    identifier = static_cast<uint16_t>(SweepCounter);
    search.mask_reply.Reset();
  }

  const bool probing = mode == AD_SWEEP_PROBE;
  platform::Socket& socket = probing ? search.probe_socket : search.icmp_socket;
  const ProbeWorker worker = probing ? UdpProbeWorker : MaskRequestWorker;

  if (socket.Valid()) {
    uint32_t count = 1;
    if (mode == AD_SWEEP_DISCOVER_MASK) {
      count = AddressCount(entry.Address);
    } else if (probing && entry.Type == AD_TYPE_SUBNET) {
      count = AddressCount(entry.Mask);
    } else if (probing && entry.Type != AD_TYPE_HOST) {
      WriteLog({"Bad search type???"});
      GeneralFailure();
    }
    const bool filtering = flags.LocalNetwork || mode == AD_SWEEP_DISCOVER_MASK;
    const uint32_t first = count == 1 ? 0 : 1;
    const uint32_t end = count == 1 ? 1 : (count < 2 ? 0 : count - 1);

    for (uint32_t offset = first; offset < end; ++offset) {
      if (search.mask_reply.IsSet()) {
        mask_found = true;
        break;
      }
      if (search.cancel.IsSet()) throw SearchFailure{AD_CANCELLED};
      if (probing) {
        int32_t percentage = SweepPercentage();
        if (percentage != last_percentage) {
          last_percentage = percentage;
          DeliverProgress(percentage);
        }
        ++ProbesStarted;
      }
      const uint32_t address = entry.Address + offset;
      if (filtering && IsAddressFiltered(address)) continue;
      if (!socket.WaitWritable()) {
        WriteLog({"Select error on send. Error = ", Decimal(platform::LastError()), "."});
        GeneralFailure();
      }
      WaitForFreeSlot(search);
      {
        std::lock_guard<std::mutex> lock(search.slot_table_mutex);
        const std::size_t index = FindFreeSlot(search);
        if (index == search.slots.size()) GeneralFailure();
        ProbeSlot& slot = *search.slots[index];
        slot.response.Reset();
        slot.target = address;
        slot.icmp_identifier = identifier;
        StartWorker(search, index, worker);
      }
      DrainResults();
    }
  }

  for (auto& slot : search.slots) {
    if (!slot->worker.joinable()) continue;
    slot->worker.join();
    std::lock_guard<std::mutex> lock(search.slot_table_mutex);
    slot->target = 0;
    slot->icmp_identifier = 0;
  }

  std::lock_guard<std::mutex> lock(search.slot_table_mutex);
  if (search.mask_reply.IsSet()) mask_found = true;
  // A learnt mask is used only when it is a valid one for the network: one broken or forged
  // reply must not widen the search beyond it.
  const uint32_t mask = mask_found ? UsableLearnedMask(entry.Address, LearnedMask) : kDefaultMask;
  switch (mode) {
    case AD_SWEEP_DISCOVER_MASK:
      entry.Mask = mask;
      entry.Type = AD_TYPE_SUBNET;
      return AddressCount(mask);
    case AD_SWEEP_HOST_MASK: {
      const SearchAddress network = {entry.Address & mask, mask, AD_TYPE_SUBNET};
      if (!IsSearchAddressListed(network)) AddOneSearchAddress(network);
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace vorad
