#include "targets/search_address_list.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

namespace vorad {

std::list<SearchAddress>& SearchAddressList() {
  static std::list<SearchAddress> list;
  return list;
}

namespace {

uint64_t& Version() {
  static uint64_t version = 0;
  return version;
}

}  // namespace

uint64_t SearchAddressListVersion() {
  return Version();
}

uint32_t NaturalMask(uint32_t address) {
  if ((address & 0x80000000u) == 0) return 0xFF000000u;
  if ((address & 0xC0000000u) == 0x80000000u) return 0xFFFF0000u;
  if ((address & 0xE0000000u) == 0xC0000000u) return 0xFFFFFF00u;
  return 0;
}

uint16_t ValidateSearchAddress(const SearchAddress& entry) {
  if (entry.Address == 0 || entry.Address == 0xFFFFFFFFu) return AD_ERR_ADDRESS;
  if (entry.Type != AD_TYPE_SUBNET) return 0;

  // No shorter than the class's mask; classes D and E are refused.
  const uint32_t natural = NaturalMask(entry.Address);
  uint16_t status = natural == 0                        ? AD_ERR_ADDRESS
                    : (entry.Mask & natural) != natural ? AD_ERR_MASK
                                                        : 0;
  // Contiguous: every bit above the lowest set bit is set, i.e. the inverted mask plus one is a
  // power of two. This overrides the class status; a mask of 0 keeps it.
  if (entry.Mask != 0) {
    uint32_t host_bits = ~entry.Mask;
    if ((host_bits & (host_bits + 1)) != 0) status = AD_ERR_MASK;
  }
  return status;
}

bool IsSearchAddressListed(const SearchAddress& entry, bool exactly) {
  for (const SearchAddress& listed : SearchAddressList()) {
    if (listed.Address != entry.Address) continue;
    if (!exactly || (listed.Mask == entry.Mask && listed.Type == entry.Type)) return true;
  }
  return false;
}

void ClearSearchAddresses() {
  ++Version();
  SearchAddressList().clear();
}

void AddOneSearchAddress(const SearchAddress& entry) {
  unsigned char buffer[AD_SEARCH_ADDRESS_BUFFER_SIZE(1)];
  const uint32_t count = 1;
  std::memcpy(buffer, &count, 4);
  std::memcpy(buffer + 4, &entry, sizeof(entry));
  AddSearchAddresses(reinterpret_cast<const SearchAddressBuffer*>(buffer), nullptr);
}

namespace {

SearchAddress EntryAt(const SearchAddressBuffer* buffer, uint32_t index) {
  SearchAddress entry;
  std::memcpy(&entry, reinterpret_cast<const unsigned char*>(buffer) + 4 + 12 * std::size_t{index},
              sizeof(entry));
  return entry;
}

}  // namespace

uint16_t AddSearchAddresses(const SearchAddressBuffer* targets, EchoCallback echo) {
  if (!targets) return 1;
  const uint32_t count = targets->Count;
  const uint64_t echo_size = 4 + 12 * uint64_t{count};
  if (echo_size > INT32_MAX) return 1;  // no callback size can state it
  // The echo's unused tail is zeroed: no stale bytes reach the host.
  std::vector<unsigned char> echo_buffer;
  try {
    echo_buffer.assign(static_cast<std::size_t>(echo_size), 0);
  } catch (const std::bad_alloc&) {
    return 1;
  }

  std::list<SearchAddress>& list = SearchAddressList();
  uint16_t status = 0;
  uint32_t accepted = 0;
  // Last to first: each accepted entry goes in front of the one accepted before it, so the call's
  // entries stand at the front in the caller's order; the echo holds them last first.
  for (uint32_t i = count; i-- > 0;) {
    SearchAddress entry = EntryAt(targets, i);
    if (uint16_t rejected = ValidateSearchAddress(entry)) {
      status = rejected;
      continue;
    }
    try {
      ++Version();
      list.push_front(entry);
    } catch (const std::bad_alloc&) {
      return 1;
    }
    std::memcpy(&echo_buffer[4 + 12 * std::size_t{accepted}], &entry, sizeof(entry));
    ++accepted;
  }
  std::memcpy(&echo_buffer[0], &accepted, sizeof(accepted));
  if (!echo) return 1;
  echo(echo_buffer.data(), static_cast<int32_t>(echo_size));
  return status;
}

namespace {

// Removes the first listed entry of each given address, the last given first; needs no memory.
void DeleteOneByOne(std::list<SearchAddress>& list, const SearchAddressBuffer* targets,
                    uint32_t count) {
  for (uint32_t i = count; i-- > 0;) {
    const uint32_t address = EntryAt(targets, i).Address;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->Address == address) {
        list.erase(it);
        break;
      }
    }
  }
}

}  // namespace

uint16_t DeleteSearchAddresses(const SearchAddressBuffer* targets) {
  if (!targets || targets->Count == 0) return 0;
  ++Version();
  const uint32_t count = targets->Count;
  std::list<SearchAddress>& list = SearchAddressList();
  // Each given entry removes the first listed entry of its address that the entries given after
  // it left, so k entries of one address remove its first k listed ones whatever their order:
  // one walk of the list against the given addresses, sorted and counted, removes the same.
  std::vector<std::pair<uint32_t, uint32_t>> wanted;  // address, entries of it left to remove
  try {
    wanted.reserve(count);
  } catch (const std::exception&) {
    DeleteOneByOne(list, targets, count);
    return 0;
  }
  for (uint32_t i = 0; i < count; ++i) wanted.push_back({EntryAt(targets, i).Address, 1});
  std::sort(wanted.begin(), wanted.end());
  std::size_t distinct = 0;
  for (const auto& w : wanted) {
    if (distinct > 0 && wanted[distinct - 1].first == w.first) {
      ++wanted[distinct - 1].second;
    } else {
      wanted[distinct++] = w;
    }
  }
  wanted.resize(distinct);

  std::size_t addresses_left = distinct;
  for (auto it = list.begin(); it != list.end() && addresses_left > 0;) {
    auto w = std::lower_bound(
        wanted.begin(), wanted.end(), it->Address,
        [](const std::pair<uint32_t, uint32_t>& p, uint32_t address) { return p.first < address; });
    if (w == wanted.end() || w->first != it->Address || w->second == 0) {
      ++it;
      continue;
    }
    it = list.erase(it);
    if (--w->second == 0) --addresses_left;
  }
  return 0;
}

}  // namespace vorad
