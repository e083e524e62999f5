// One target swept address by address through the bounded table of probe slots.
#ifndef VORAD_SEARCH_RANGE_SWEEP_H
#define VORAD_SEARCH_RANGE_SWEEP_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "search/search_resources.h"
#include "vorad32.h"

namespace vorad {

constexpr uint32_t AD_SWEEP_DISCOVER_MASK = 1;
constexpr uint32_t AD_SWEEP_PROBE = 2;
constexpr uint32_t AD_SWEEP_HOST_MASK = 3;

constexpr uint32_t kDefaultMask = 0xFFFFFF00u;

// Raises SearchFailure with AD_CANCELLED or AD_GENERAL_FAILURE. Returns the probe count of the
// mode: the AddressCount of the mask settled on, 1, or 0.
uint32_t RangeSweep(uint32_t mode, const SearchFlags& flags, SearchAddress& entry);

// 2 to the power of the lowest set bit's index; 0 for an odd value and for 0.
uint32_t AddressCount(uint32_t value);

// Addresses that look like network or broadcast addresses.
bool IsAddressFiltered(uint32_t address);

// With the slot table mutex held: the first slot without a running worker (a finished worker is
// joined first), or slots.size() when every slot is busy.
std::size_t FindFreeSlot(SearchResources& search);
// With the slot table mutex held: the lowest slot probing the host-order address, or none.
std::optional<std::size_t> FindSlotByAddress(const SearchResources& search, uint32_t address);

// The mask that a learnt one stands for: itself when it is a valid mask for the network, else
// the default.
uint32_t UsableLearnedMask(uint32_t network, uint32_t mask);

}  // namespace vorad

#endif
