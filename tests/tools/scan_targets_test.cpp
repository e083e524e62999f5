#include "scan_targets.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vorad::scan {
namespace {

struct TargetCase {
  const char* text;
  bool discover;
  // A parsed target, or the start of the message that refuses it.
  uint32_t type, address, mask;
  const char* error;
};

void PrintTo(const TargetCase& c, std::ostream* out) {
  *out << c.text;
}

class ScanTargetTest : public ::testing::TestWithParam<TargetCase> {
 protected:
  void TearDown() override {
    // Leaves the library's list as it found it.
    unsigned char buffer[AD_SEARCH_ADDRESS_BUFFER_SIZE(1)] = {1};
    for (int i = 0; i < 4; ++i) {
      SearchAddress t = {added_, 0, 0};
      std::memcpy(buffer + 4, &t, sizeof(t));
      DeleteSearchAddress(reinterpret_cast<const SearchAddressBuffer*>(buffer));
    }
  }
  uint32_t added_ = 0;
};

// Parses as vorad-scan does, then lets the library judge; the message a person would read.
TEST_P(ScanTargetTest, ParsesOrRefusesWithAClearMessage) {
  const TargetCase& c = GetParam();
  ParsedTarget parsed = ParseTarget(c.text, c.discover);
  std::string error = parsed.error;
  if (parsed.ok) {
    uint16_t status = AddTarget(parsed.target);
    if (status) {
      error = RejectionMessage(c.text, parsed.target, status);
    } else {
      added_ = parsed.target.Address;
    }
  }
  if (!c.error) {
    EXPECT_EQ(error, "");
    EXPECT_EQ(parsed.target.Type, c.type);
    EXPECT_EQ(parsed.target.Address, c.address);
    EXPECT_EQ(parsed.target.Mask, c.mask);
  } else {
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanTargetTest,
    ::testing::Values(
        TargetCase{"10.1.2.3", false, AD_TYPE_HOST, 0x0A010203, 0, nullptr},
        TargetCase{"192.168.1.0/24", false, AD_TYPE_SUBNET, 0xC0A80100, 0xFFFFFF00, nullptr},
        TargetCase{"192.168.1.0/255.255.255.0", false, AD_TYPE_SUBNET, 0xC0A80100, 0xFFFFFF00,
                   nullptr},
        TargetCase{"10.0.0.0/8", false, AD_TYPE_SUBNET, 0x0A000000, 0xFF000000, nullptr},
        TargetCase{"172.16.4.0/22", false, AD_TYPE_SUBNET, 0xAC100400, 0xFFFFFC00, nullptr},
        TargetCase{"10.0.0.0", true, AD_TYPE_DISCOVER_MASK, 0x0A000000, 0, nullptr},
        TargetCase{"10.1.2", false, 0, 0, 0, "'10.1.2': not an IPv4 address"},
        TargetCase{"10.1.2.300", false, 0, 0, 0, "'10.1.2.300': not an IPv4 address"},
        TargetCase{"printer", false, 0, 0, 0, "'printer': not an IPv4 address"},
        TargetCase{"1.2.3.4/33", false, 0, 0, 0, "'1.2.3.4/33': the prefix length must be"},
        TargetCase{"1.2.3.4/x", false, 0, 0, 0, "'1.2.3.4/x': the prefix length must be"},
        TargetCase{"1.2.3.4/255.255.0", false, 0, 0, 0, "'1.2.3.4/255.255.0': the mask is not"},
        TargetCase{"10.0.0.0/8", true, 0, 0, 0,
                   "'10.0.0.0/8': --discover-mask takes a network address without a mask"},
        TargetCase{"192.168.1.0/16", false, 0, 0, 0,
                   "'192.168.1.0/16': the mask 255.255.0.0 is too short for this network's "
                   "class: it needs at least /24 (bad mask, status 304)"},
        TargetCase{"172.16.0.0/12", false, 0, 0, 0,
                   "'172.16.0.0/12': the mask 255.240.0.0 is too short for this network's "
                   "class: it needs at least /16"},
        TargetCase{"192.168.1.0/255.255.255.15", false, 0, 0, 0,
                   "'192.168.1.0/255.255.255.15': the mask 255.255.255.15 is not contiguous "
                   "(bad mask, status 304)"},
        TargetCase{"0.0.0.0", false, 0, 0, 0, "'0.0.0.0': this address cannot be searched"},
        TargetCase{"224.0.0.0/24", false, 0, 0, 0,
                   "'224.0.0.0/24': a multicast or reserved (class D or E) network cannot be "
                   "searched (bad address, status 303)"}));

}  // namespace
}  // namespace vorad::scan
