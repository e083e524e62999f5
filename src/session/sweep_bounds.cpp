#include "session/sweep_bounds.h"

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

uint32_t UsableLearnedMask(uint32_t network, uint32_t mask) {
  // A /31 or /32 holds no host between its network and broadcast addresses.
  if ((mask & 0xFFFFFFFEu) == 0xFFFFFFFEu) return kDefaultMask;
  return ValidateSearchAddress({network & mask, mask, AD_TYPE_SUBNET}) == 0 ? mask : kDefaultMask;
}

namespace {

// From the address after `base` to the one before `base` + `count`; a count of 1 is `base`.
SweepBounds Span(uint32_t base, uint32_t count, bool filtered) {
  if (count == 1) return {base, 1, filtered};
  if (count < 2) return {base, 0, filtered};
  return {base + 1, count - 2, filtered};
}

}  // namespace

std::optional<SweepBounds> BoundsOfSweep(SweepMode mode, const SearchAddress& entry,
                                         bool local_network) {
  const bool filtered = local_network || mode == SweepMode::AD_SWEEP_DISCOVER_MASK;
  switch (mode) {
    case SweepMode::AD_SWEEP_DISCOVER_MASK:
      return Span(entry.Address, AddressCount(entry.Address), filtered);
    case SweepMode::AD_SWEEP_HOST_MASK:
      return Span(entry.Address, 1, filtered);
    case SweepMode::AD_SWEEP_PROBE:
      if (entry.Type == AD_TYPE_HOST) return Span(entry.Address, 1, filtered);
      if (entry.Type == AD_TYPE_SUBNET) {
        return Span(entry.Address & entry.Mask, AddressCount(entry.Mask), filtered);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vorad
