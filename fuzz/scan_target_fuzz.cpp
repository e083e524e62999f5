// vorad-scan's target text as a person types it, expanded and handed to the library as vorad-scan
// does: every target has one of the three types, a range's targets probe exactly its addresses
// (its first and last included), nmap's octet forms (10.0.0-1.1-5,10) probe each address that
// they name once and no other, no host is a multicast or reserved address, and a network that
// the library takes has a contiguous mask no shorter than its class's. Names
// come from a fixed table: nothing is looked up.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "scan_targets.h"

namespace {

uint32_t ClassMask(uint32_t address) {
  if ((address & 0x80000000u) == 0) return 0xFF000000u;
  if ((address & 0xC0000000u) == 0x80000000u) return 0xFFFF0000u;
  return 0xFFFFFF00u;
}

bool Resolve(const std::string& name, std::vector<uint32_t>* addresses, std::string* reason) {
  if (name == "printer") {
    *addresses = {0x7F540001u, 0x7F540002u};
    return true;
  }
  if (name == "empty") return true;
  *reason = "unknown name";
  return false;
}

// The library's target list is process-wide: each input leaves it as it found it.
void Remove(const std::vector<SearchAddress>& targets) {
  std::vector<unsigned char> buffer(AD_SEARCH_ADDRESS_BUFFER_SIZE(targets.size()));
  const uint32_t count = static_cast<uint32_t>(targets.size());
  std::memcpy(buffer.data(), &count, 4);
  if (count) std::memcpy(buffer.data() + 4, targets.data(), 12 * targets.size());
  DeleteSearchAddress(reinterpret_cast<const SearchAddressBuffer*>(buffer.data()));
}

// The range that a text "a.b.c.d-e" or "a.b.c.d-w.x.y.z" names, when it is one.
bool RangeOf(const std::string& text, vorad::scan::AddressRange* range) {
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos || text.find_first_not_of("0123456789.-") != std::string::npos) {
    return false;
  }
  uint32_t first = 0, last = 0;
  const std::string right = text.substr(dash + 1);
  if (!vorad::scan::ParseDotted(text.substr(0, dash), &first)) return false;
  if (right.find('.') != std::string::npos) {
    if (!vorad::scan::ParseDotted(right, &last)) return false;
  } else {
    uint32_t quad = 0;
    if (!vorad::scan::ParseDotted("0.0.0." + right, &quad)) return false;
    last = (first & 0xFFFFFF00u) | quad;
  }
  *range = {first, last};
  return true;
}

// The values of one octet of nmap's form ("1-5,10", "*", "7-"), or false.
bool OctetValues(const std::string& text, std::vector<bool>* values) {
  values->assign(256, false);
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma - start);
    const std::size_t dash = item.find('-');
    auto number = [](const std::string& t, int empty) {
      if (t.empty()) return empty;
      if (t.size() > 3 || (t.size() > 1 && t[0] == '0')) return -1;
      const int n = std::stoi(t);
      return n > 255 ? -1 : n;
    };
    int low, high;
    if (item == "*") {
      low = 0, high = 255;
    } else if (item.empty()) {
      return false;
    } else if (dash == std::string::npos) {
      low = high = number(item, -1);
    } else {
      low = number(item.substr(0, dash), 0);
      high = number(item.substr(dash + 1), 255);
    }
    if (low < 0 || high < low) return false;
    for (int v = low; v <= high; ++v) (*values)[v] = true;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// The four octets of an octet form "a.b.c.d" that names something other than one range.
bool OctetsOf(const std::string& text, std::vector<std::vector<bool>>* octets) {
  if (text.find_first_not_of("0123456789.-*,") != std::string::npos ||
      std::count(text.begin(), text.end(), '.') != 3 || text.find('/') != std::string::npos) {
    return false;
  }
  octets->clear();
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t dot = i < 3 ? text.find('.', start) : text.size();
    std::vector<bool> values;
    const std::string octet = text.substr(start, dot - start);
    if (octet.find_first_not_of("0123456789-*,") != std::string::npos ||
        !OctetValues(octet, &values)) {
      return false;
    }
    octets->push_back(values);
    start = dot + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool discover_mask = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const vorad::scan::ParsedTarget parsed = vorad::scan::ParseTarget(text, discover_mask, Resolve);
  if (!parsed.ok) {
    FUZZ_CHECK(!parsed.error.empty(), "a refused target says why");
    return 0;
  }
  FUZZ_CHECK(parsed.known_size == !discover_mask, "only a learnt mask leaves the size unknown");
  for (const SearchAddress& target : parsed.targets) {
    FUZZ_CHECK(target.Type == AD_TYPE_HOST || target.Type == AD_TYPE_SUBNET ||
                   target.Type == AD_TYPE_DISCOVER_MASK,
               "an accepted target has one of the three types");
    FUZZ_CHECK((target.Type == AD_TYPE_DISCOVER_MASK) == discover_mask,
               "a mask is learnt exactly for --discover-mask");
    FUZZ_CHECK(target.Type != AD_TYPE_HOST || target.Address < 0xE0000000u,
               "a host is never a multicast, reserved or broadcast address");
    uint32_t again = 0;
    FUZZ_CHECK(vorad::scan::ParseDotted(vorad::scan::Dotted(target.Address), &again) &&
                   again == target.Address,
               "the address reads back as written");
  }

  vorad::scan::AddressRange range;
  if (!discover_mask && RangeOf(text, &range)) {
    // The targets of a range probe each of its addresses once and nothing else.
    std::vector<vorad::scan::AddressRange> probed;
    for (const SearchAddress& target : parsed.targets) {
      for (const auto& r : vorad::scan::ProbedAddresses(target)) probed.push_back(r);
    }
    std::sort(probed.begin(), probed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    uint64_t next = range.first;
    for (const auto& r : probed) {
      FUZZ_CHECK(r.first == next && r.last >= r.first,
                 "a range's targets probe its addresses in one piece, none twice");
      next = uint64_t{r.last} + 1;
    }
    FUZZ_CHECK(next == uint64_t{range.last} + 1, "a range's targets probe up to its last address");
  }

  std::vector<std::vector<bool>> octets;
  if (!discover_mask && OctetsOf(text, &octets)) {
    // nmap's octet form probes each address that its octets name, once, and no other.
    uint64_t named = 1;
    for (const auto& o : octets) named *= std::count(o.begin(), o.end(), true);
    uint64_t probed = 0;
    std::vector<vorad::scan::AddressRange> all;
    for (const SearchAddress& target : parsed.targets) {
      for (const auto& r : vorad::scan::ProbedAddresses(target)) all.push_back(r);
    }
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < all.size(); ++i) {
      FUZZ_CHECK(i == 0 || all[i].first > all[i - 1].last, "no address of an octet form twice");
      for (uint64_t a = all[i].first; a <= all[i].last; ++a) {
        FUZZ_CHECK(octets[0][a >> 24] && octets[1][(a >> 16) & 255] && octets[2][(a >> 8) & 255] &&
                       octets[3][a & 255],
                   "an octet form probes only the addresses that it names");
        ++probed;
      }
    }
    FUZZ_CHECK(probed == named, "an octet form probes every address that it names");
  }

  SearchAddress refused = {0, 0, 0};
  const uint16_t status = vorad::scan::AddTargets(parsed.targets, &refused);
  Remove(parsed.targets);
  if (status != 0) {
    FUZZ_CHECK(status == AD_ERR_ADDRESS || status == AD_ERR_MASK, "a refusal is 303 or 304");
    FUZZ_CHECK(!vorad::scan::RejectionMessage(text, refused, status).empty(),
               "a refusal is explained");
    return 0;
  }
  for (const SearchAddress& target : parsed.targets) {
    if (target.Type != AD_TYPE_SUBNET) continue;
    FUZZ_CHECK(vorad::fuzz::Contiguous(target.Mask), "a network taken has a contiguous mask");
    const uint32_t class_mask = ClassMask(target.Address);
    FUZZ_CHECK((target.Mask & class_mask) == class_mask,
               "a network taken has a mask no shorter than its class's");
  }
  return 0;
}
