// What the test hosts share: their target arguments and the address buffer they hand to the
// library. Public interface only, so that it builds for both platforms.
//   host:A.B.C.D  net:A.B.C.D/M.M.M.M  discover:A.B.C.D  type:N:A.B.C.D
#ifndef VORAD_TESTS_SYSTEM_HOST_TARGETS_H
#define VORAD_TESTS_SYSTEM_HOST_TARGETS_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vorad32.h"

namespace host_targets {

inline bool ParseAddress(const std::string& text, uint32_t* address) {
  unsigned a, b, c, d;
  char end;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) != 4 || a > 255 || b > 255 ||
      c > 255 || d > 255) {
    return false;
  }
  *address = a << 24 | b << 16 | c << 8 | d;
  return true;
}

// Reads one target argument into `target`; returns what is wrong with it, or "" when nothing is.
inline std::string ParseTarget(const std::string& arg, SearchAddress* target) {
  SearchAddress t = {0, 0, 0};
  std::string rest;
  if (arg.rfind("host:", 0) == 0) {
    t.Type = AD_TYPE_HOST;
    rest = arg.substr(5);
  } else if (arg.rfind("discover:", 0) == 0) {
    t.Type = AD_TYPE_DISCOVER_MASK;
    rest = arg.substr(9);
  } else if (arg.rfind("net:", 0) == 0) {
    t.Type = AD_TYPE_SUBNET;
    rest = arg.substr(4);
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos || !ParseAddress(rest.substr(slash + 1), &t.Mask)) {
      return "bad network " + arg;
    }
    rest = rest.substr(0, slash);
  } else if (arg.rfind("type:", 0) == 0) {
    char* end = nullptr;
    t.Type = static_cast<uint32_t>(std::strtoul(arg.c_str() + 5, &end, 10));
    rest = end && *end == ':' ? end + 1 : "";
  } else {
    return "unknown argument " + arg;
  }
  if (!ParseAddress(rest, &t.Address)) return "bad address " + arg;
  *target = t;
  return "";
}

// The count followed by the entries, as AddSearchAddress and DeleteSearchAddress take them.
inline std::vector<unsigned char> AddressBuffer(const std::vector<SearchAddress>& targets) {
  std::vector<unsigned char> buffer(AD_SEARCH_ADDRESS_BUFFER_SIZE(targets.size()));
  const uint32_t count = static_cast<uint32_t>(targets.size());
  std::memcpy(buffer.data(), &count, 4);
  if (count) std::memcpy(buffer.data() + 4, targets.data(), sizeof(SearchAddress) * count);
  return buffer;
}

inline const SearchAddressBuffer* AsAddressBuffer(const std::vector<unsigned char>& buffer) {
  return reinterpret_cast<const SearchAddressBuffer*>(buffer.data());
}

}  // namespace host_targets

#endif
