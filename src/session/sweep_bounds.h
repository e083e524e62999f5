// The address arithmetic of a sweep: which addresses a target covers, which look like network or
// broadcast addresses, and which learnt masks are usable.
#ifndef VORAD_SESSION_SWEEP_BOUNDS_H
#define VORAD_SESSION_SWEEP_BOUNDS_H

#include <cstdint>
#include <optional>

#include "vorad32.h"

namespace vorad {

constexpr uint32_t kDefaultMask = 0xFFFFFF00u;

// The kinds of sweep: learning a network's mask, probing, learning a host's network.
enum class SweepMode : uint32_t {
  AD_SWEEP_DISCOVER_MASK = 1,
  AD_SWEEP_PROBE = 2,
  AD_SWEEP_HOST_MASK = 3,
};

// 2 to the power of the lowest set bit's index; 0 for an odd value and for 0.
uint32_t AddressCount(uint32_t value);

// Addresses that look like network or broadcast addresses.
bool IsAddressFiltered(uint32_t address);

// The mask that a learnt one stands for: itself when it is a valid mask for the network and
// leaves room for hosts (two host bits at least), else the default.
uint32_t UsableLearnedMask(uint32_t network, uint32_t mask);

// The addresses that one sweep visits: `count` addresses from `first` on, those that look like
// network or broadcast addresses skipped when `filtered`.
struct SweepBounds {
  uint32_t first = 0;
  uint32_t count = 0;
  bool filtered = false;
  bool Contains(uint32_t address) const {
    return count > 0 && address - first < count && !(filtered && IsAddressFiltered(address));
  }
};

// The bounds of a sweep of `mode` over the entry: a host is itself; a network runs
// from the address after its network address (the entry's address AND its mask) to the one
// before its broadcast address; a mask discovery asks the addresses that the network address's
// alignment spans; a host's mask probe asks the host. None for a probe of an unknown type.
std::optional<SweepBounds> BoundsOfSweep(SweepMode mode, const SearchAddress& entry,
                                         bool local_network);

}  // namespace vorad

#endif
