#include "scan_targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorad::scan {

bool ParseDotted(const std::string& text, uint32_t* address) {
  uint32_t value = 0;
  int octets = 0;
  std::size_t i = 0;
  while (octets < 4) {
    std::size_t start = i;
    uint32_t octet = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      octet = octet * 10 + static_cast<uint32_t>(text[i++] - '0');
    }
    if (i == start || octet > 255) return false;
    value = value << 8 | octet;
    if (++octets < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  if (i != text.size()) return false;
  *address = value;
  return true;
}

std::string Dotted(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", a >> 24, (a >> 16) & 255u, (a >> 8) & 255u,
                a & 255u);
  return text;
}

ParsedTarget ParseTarget(const std::string& text, bool discover_mask) {
  ParsedTarget parsed;
  const std::size_t slash = text.find('/');
  const std::string address = text.substr(0, slash);
  if (!ParseDotted(address, &parsed.target.Address)) {
    parsed.error = "'" + text + "': not an IPv4 address (a.b.c.d)";
    return parsed;
  }
  if (slash == std::string::npos) {
    parsed.target.Type = discover_mask ? AD_TYPE_DISCOVER_MASK : AD_TYPE_HOST;
    parsed.ok = true;
    return parsed;
  }
  if (discover_mask) {
    parsed.error = "'" + text + "': --discover-mask takes a network address without a mask";
    return parsed;
  }
  const std::string mask = text.substr(slash + 1);
  parsed.target.Type = AD_TYPE_SUBNET;
  if (mask.find('.') != std::string::npos) {
    if (!ParseDotted(mask, &parsed.target.Mask)) {
      parsed.error = "'" + text + "': the mask is not m.m.m.m";
      return parsed;
    }
  } else {
    char* end = nullptr;
    long length = std::strtol(mask.c_str(), &end, 10);
    if (mask.empty() || *end || length < 0 || length > 32) {
      parsed.error = "'" + text + "': the prefix length must be 0 to 32";
      return parsed;
    }
    parsed.target.Mask = length == 0 ? 0 : ~0u << (32 - length);
  }
  parsed.ok = true;
  return parsed;
}

namespace {
void VORAD_CALL IgnoreEcho(const void*, int32_t) {}
}  // namespace

uint16_t AddTarget(const SearchAddress& target) {
  unsigned char buffer[AD_SEARCH_ADDRESS_BUFFER_SIZE(1)];
  const uint32_t one = 1;
  std::memcpy(buffer, &one, 4);
  std::memcpy(buffer + 4, &target, sizeof(target));
  // With an echo, the result is the target's own status.
  return AddSearchAddress(reinterpret_cast<const SearchAddressBuffer*>(buffer), IgnoreEcho);
}

std::string RejectionMessage(const std::string& text, const SearchAddress& target,
                             uint16_t status) {
  const std::string quoted = "'" + text + "': ";
  if (status == AD_ERR_ADDRESS) {
    if (target.Address == 0 || target.Address == 0xFFFFFFFFu) {
      return quoted + "this address cannot be searched (bad address, status 303)";
    }
    return quoted +
           "a multicast or reserved (class D or E) network cannot be searched "
           "(bad address, status 303)";
  }
  if (status == AD_ERR_MASK) {
    const uint32_t host_bits = ~target.Mask;
    if (target.Mask != 0 && (host_bits & (host_bits + 1)) != 0) {
      return quoted + "the mask " + Dotted(target.Mask) +
             " is not contiguous (bad mask, status 304)";
    }
    const char* shortest = (target.Address & 0x80000000u) == 0             ? "/8"
                           : (target.Address & 0xC0000000u) == 0x80000000u ? "/16"
                                                                           : "/24";
    return quoted + "the mask " + Dotted(target.Mask) +
           " is too short for this network's class: " + "it needs at least " + shortest +
           " (bad mask, status 304)";
  }
  return quoted + "refused by the library (status " + std::to_string(status) + ")";
}

}  // namespace vorad::scan
