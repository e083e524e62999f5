#include "scan_targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

namespace vorad::scan {
namespace {

using namespace std::string_literals;

// Names without a resolver: no lookup leaves the test.
bool FakeResolve(const std::string& name, std::vector<uint32_t>* addresses, std::string* reason) {
  // multi.lab lists one address twice, yet its expected targets hold it once. That address is also
  // printer.lab's, so excluding one name takes away part of the other.
  static const std::map<std::string, std::vector<uint32_t>> kNames = {
      {"printer.lab", {0x0A010203}}, {"multi.lab", {0x0A010203, 0x0A010204, 0x0A010203}}};
  auto it = kNames.find(name);
  if (it == kNames.end()) {
    *reason = "Name or service not known";
    return false;
  }
  *addresses = it->second;
  return true;
}

int PrefixLength(uint32_t mask) {
  int n = 0;
  while (mask & 0x80000000u) ++n, mask <<= 1;
  return n;
}

std::string Describe(const std::vector<SearchAddress>& targets) {
  std::string out;
  for (const SearchAddress& t : targets) {
    if (!out.empty()) out += ", ";
    if (t.Type == AD_TYPE_HOST) out += "host " + Dotted(t.Address);
    if (t.Type == AD_TYPE_SUBNET) {
      out += "net " + Dotted(t.Address) + "/" + std::to_string(PrefixLength(t.Mask));
    }
    if (t.Type == AD_TYPE_DISCOVER_MASK) out += "discover " + Dotted(t.Address);
  }
  return out;
}

// Every address that the targets probe, as merged ranges.
std::vector<AddressRange> Probed(const std::vector<SearchAddress>& targets) {
  std::vector<AddressRange> all;
  for (const SearchAddress& t : targets) {
    for (const AddressRange& r : ProbedAddresses(t)) all.push_back(r);
  }
  // The merge below looks only at the last range it kept, so the ranges must come in order of
  // their first address.
  std::sort(all.begin(), all.end(),
            [](const AddressRange& a, const AddressRange& b) { return a.first < b.first; });
  std::vector<AddressRange> merged;
  for (const AddressRange& r : all) {
    // A start at or below the last address kept means that two targets probe the same address.
    // That is recorded as a failure, and the range is kept apart instead of joined.
    EXPECT_TRUE(merged.empty() || r.first > merged.back().last)
        << Dotted(r.first) << " is probed twice";
    if (!merged.empty() && r.first == merged.back().last + 1) {
      merged.back().last = r.last;
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

std::string Ranges(const std::vector<AddressRange>& ranges) {
  std::string out;
  for (const AddressRange& r : ranges) {
    out += (out.empty() ? "" : " ") + Dotted(r.first) + "-" + Dotted(r.last);
  }
  return out;
}

// Lets the library judge the targets, then takes them out of its list again.
uint16_t LibraryStatus(const std::vector<SearchAddress>& targets) {
  SearchAddress refused;
  const uint16_t status = AddTargets(targets, &refused);
  // The buffer is a 4-byte count and then 12 bytes for each target, so index 2 starts at byte 4 +
  // 12 * 2 = 28. These sizes must match the structures that the library reads. The deletion runs
  // whatever the status was.
  std::vector<unsigned char> buffer(AD_SEARCH_ADDRESS_BUFFER_SIZE(targets.size()));
  const uint32_t count = static_cast<uint32_t>(targets.size());
  std::memcpy(buffer.data(), &count, 4);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    std::memcpy(buffer.data() + 4 + 12 * i, &targets[i], 12);
  }
  DeleteSearchAddress(reinterpret_cast<const SearchAddressBuffer*>(buffer.data()));
  return status;
}

struct TargetCase {
  const char* text;
  bool discover;
  const char* expected;  // the library's targets, or the start of the message that refuses it
};

// gtest finds this function by the argument's type and then names a case by its text instead of
// dumping the struct's bytes.
void PrintTo(const TargetCase& c, std::ostream* out) {
  *out << c.text;
}

class TargetForms : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetForms, ExpandToTheLibrarysTargetsOrARefusalThatSaysWhy) {
  const TargetCase& c = GetParam();
  ParsedTarget parsed = ParseTarget(c.text, c.discover, FakeResolve);
  // Equality covers the whole string, so a reworded message or another order of targets needs its
  // row changed too.
  EXPECT_EQ(parsed.ok ? Describe(parsed.targets) : parsed.error, c.expected);
  if (parsed.ok) {
    EXPECT_EQ(LibraryStatus(parsed.targets), 0) << "the library takes them";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TargetForms,
    ::testing::Values(
        TargetCase{"10.1.2.3", false, "host 10.1.2.3"},
        TargetCase{"192.168.1.0/24", false, "net 192.168.1.0/24"},
        TargetCase{"192.168.1.77/24", false, "net 192.168.1.0/24"},
        TargetCase{"192.168.1.0/255.255.255.0", false, "net 192.168.1.0/24"},
        TargetCase{"172.16.4.0/22", false, "net 172.16.4.0/22"},
        TargetCase{"10.0.0.9/32", false, "host 10.0.0.9"},
        TargetCase{"10.0.0.9/31", false, "host 10.0.0.8, host 10.0.0.9"},
        TargetCase{"10.0.0.5-7", false, "net 10.0.0.4/30, host 10.0.0.7"},
        // A range names its first and last addresses too: a network leaves out its ends, which
        // stand beside it as hosts.
        TargetCase{"10.0.0.8-15", false, "host 10.0.0.8, net 10.0.0.8/29, host 10.0.0.15"},
        TargetCase{"10.0.0.8-16", false,
                   "host 10.0.0.8, net 10.0.0.8/29, host 10.0.0.15, host 10.0.0.16"},
        TargetCase{"10.0.0.0-255", false, "host 10.0.0.0, net 10.0.0.0/24, host 10.0.0.255"},
        TargetCase{"10.0.0.0-10.0.1.255", false, "host 10.0.0.0, net 10.0.0.0/23, host 10.0.1.255"},
        // No network shorter than its class allows.
        TargetCase{"192.168.0.0-192.168.1.255", false,
                   "host 192.168.0.0, net 192.168.0.0/24, host 192.168.0.255, host 192.168.1.0, "
                   "net 192.168.1.0/24, host 192.168.1.255"},
        // The hosts of a network: the network, which probes just them.
        TargetCase{"10.0.0.1-10.0.0.254", false, "net 10.0.0.0/24"},
        // A group, a reserved address or the broadcast address is no host.
        TargetCase{"224.0.0.1", false,
                   "'224.0.0.1': 224.0.0.1 is a multicast address (224.0.0.0/4): it names a group, "
                   "not a device; it is not searched"},
        TargetCase{"239.255.255.250/32", false,
                   "'239.255.255.250/32': 239.255.255.250 is a multicast address (224.0.0.0/4): it "
                   "names a group, not a device; it is not searched"},
        TargetCase{"223.255.255.254-224.0.0.1", false,
                   "'223.255.255.254-224.0.0.1': 224.0.0.0 is a multicast address (224.0.0.0/4): "
                   "it names a group, not a device; it is not searched"},
        TargetCase{
            "240.0.0.1", false,
            "'240.0.0.1': 240.0.0.1 is a reserved address (240.0.0.0/4); it is not searched"},
        TargetCase{"255.255.255.255", false,
                   "'255.255.255.255': 255.255.255.255 is the broadcast address; it is not "
                   "searched"},
        TargetCase{"printer.lab", false, "host 10.1.2.3"},
        TargetCase{"multi.lab", false, "host 10.1.2.3, host 10.1.2.4"},
        TargetCase{"10.0.0.0", true, "discover 10.0.0.0"},
        TargetCase{"nowhere.lab", false,
                   "'nowhere.lab': the host name does not resolve (Name or service not known)"},
        TargetCase{"010.0.0.8", false,
                   "'010.0.0.8': the octet '010' has a leading zero, which some tools read as "
                   "octal: write it in decimal without leading zeros"},
        TargetCase{"10.0.0.1-08", false,
                   "'10.0.0.1-08': the octet '08' has a leading zero, which some tools read as "
                   "octal: write it in decimal without leading zeros"},
        TargetCase{"10.1.2", false, "'10.1.2': not an IPv4 address (a.b.c.d)"},
        TargetCase{"10.1.2.300", false, "'10.1.2.300': not an IPv4 address (a.b.c.d)"},
        TargetCase{"10.1.2.3.4", false, "'10.1.2.3.4': not an IPv4 address (a.b.c.d)"},
        TargetCase{"1.2.3.4/33", false, "'1.2.3.4/33': the prefix length must be 0 to 32"},
        TargetCase{"1.2.3.4/x", false, "'1.2.3.4/x': the prefix length must be 0 to 32"},
        TargetCase{"1.2.3.4/255.255.0", false, "'1.2.3.4/255.255.0': the mask is not m.m.m.m"},
        TargetCase{"10.0.0.9-5", false, "'10.0.0.9-5': the range ends before it starts"},
        TargetCase{"10.0.0.1-300", false,
                   "'10.0.0.1-300': the range's end is not an octet (0 to 255)"},
        TargetCase{"10.0.0.0-10.1.0.0", false,
                   "'10.0.0.0-10.1.0.0': a range of 65537 addresses is longer than the 65536 "
                   "that one range may hold; give a network (a.b.c.d/len) instead"},
        TargetCase{"a-very-long-name-that-no-server-knows-and-a-message-quotes-in-part.lab", false,
                   "'a-very-long-name-that-no-server-knows-and-a-message-quotes-i...': the host "
                   "name does not resolve (Name or service not known)"},
        TargetCase{"printer.lab/24", false,
                   "'printer.lab/24': not an address, a network, a range or a host name"},
        TargetCase{"10.0.0.0/8", true,
                   "'10.0.0.0/8': --discover-mask takes a network address without a mask"},
        // nmap's octet forms: '*', ranges and lists in any octet, each address once.
        TargetCase{"10.0.0.*", false, "host 10.0.0.0, net 10.0.0.0/24, host 10.0.0.255"},
        TargetCase{"10.0.0.1-5,10", false,
                   "net 10.0.0.0/30, host 10.0.0.3, host 10.0.0.4, host 10.0.0.5, host 10.0.0.10"},
        TargetCase{"10.0.0-1.10", false, "host 10.0.0.10, host 10.0.1.10"},
        TargetCase{"10.0.1,3.5", false, "host 10.0.1.5, host 10.0.3.5"},
        TargetCase{"10.0.0.7,5-7,6", false, "net 10.0.0.4/30, host 10.0.0.7"},
        TargetCase{"10.0.0.250-", false,
                   "host 10.0.0.250, host 10.0.0.251, host 10.0.0.252, net 10.0.0.252/30, host "
                   "10.0.0.255"},
        TargetCase{"10.0.0-1.*", false, "host 10.0.0.0, net 10.0.0.0/23, host 10.0.1.255"},
        TargetCase{"10.0.*.*", false, "host 10.0.0.0, net 10.0.0.0/16, host 10.0.255.255"},
        TargetCase{"10.*.*.*", false,
                   "'10.*.*.*': it names 16777216 addresses, more than the 65536 that one target "
                   "of this form may hold; give a network (a.b.c.d/len) instead"},
        TargetCase{"10.0.0.9-5,1", false,
                   "'10.0.0.9-5,1': the octet range '9-5' ends before it starts"},
        TargetCase{"10.0.300.*", false,
                   "'10.0.300.*': '300' is not an octet, a range of octets (a-b) or '*'"},
        TargetCase{"10.0.0.1,", false,
                   "'10.0.0.1,': '' is not an octet, a range of octets (a-b) or '*'"},
        TargetCase{"10.0.01.*", false,
                   "'10.0.01.*': the octet '01' has a leading zero, which some tools read as "
                   "octal: write it in decimal without leading zeros"},
        TargetCase{"224.0.0.*", false,
                   "'224.0.0.*': 224.0.0.0 is a multicast address (224.0.0.0/4): it names a "
                   "group, not a device; it is not searched"}));

// Ranges probe exactly their addresses, with few targets where networks fit.
TEST(TargetRanges, ProbeExactlyTheirAddresses) {
  for (const char* text :
       {"10.0.0.5-10.0.0.20", "10.0.0.0-10.0.3.254", "192.168.3.7-192.168.9.1",
        "10.200.255.200-10.201.1.3", "172.16.0.1-172.16.255.255", "10.0.0.8-10.0.0.15",
        "10.0.0.0-10.0.255.255", "10.0.0.9-10.0.0.9", "192.168.1.0-192.168.1.255"}) {
    ParsedTarget parsed = ParseTarget(text, false, FakeResolve);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    // The expected ends are read from the text with ParseDotted, so they do not depend on how
    // ParseTarget split the range.
    const std::string range = text;
    const std::size_t dash = range.find('-');
    uint32_t first = 0, last = 0;
    ASSERT_TRUE(ParseDotted(range.substr(0, dash), &first));
    ASSERT_TRUE(ParseDotted(range.substr(dash + 1), &last));
    EXPECT_EQ(Ranges(Probed(parsed.targets)), Ranges({{first, last}})) << text;
    // Bounds the splitting: one host for each address would also give the right coverage, but with
    // 65536 targets for the longest row.
    EXPECT_LT(parsed.targets.size(), 70u) << text << ": " << Describe(parsed.targets);
    EXPECT_EQ(LibraryStatus(parsed.targets), 0) << text;
  }
}

struct ExcludeCase {
  std::vector<const char*> targets, excluded;
  const char* probed;  // what is left to probe
};

TEST(TargetExclusion, ExcludedAddressesAreNeverProbed) {
  const ExcludeCase cases[] = {
      {{"10.0.0.0/24"}, {"10.0.0.5"}, "10.0.0.1-10.0.0.4 10.0.0.6-10.0.0.254"},
      {{"10.0.0.0/8"},
       {"10.20.0.0/16", "10.0.0.128-10.0.1.3"},
       "10.0.0.1-10.0.0.127 10.0.1.4-10.19.255.255 10.21.0.0-10.255.255.254"},
      {{"192.168.1.0/24", "192.168.2.9"},
       {"192.168.2.0/24", "192.168.1.250-255"},
       "192.168.1.1-192.168.1.249"},
      {{"multi.lab", "10.1.2.8-10.1.2.12"},
       {"printer.lab"},
       "10.1.2.4-10.1.2.4 10.1.2.8-10.1.2.12"},
      {{"10.0.0.7"}, {"10.0.0.0/8"}, ""},
      // nmap's octet forms name the same addresses as exclusions as they do as targets.
      {{"10.0.0-2.*"}, {"10.0.1.*", "10.0.*.0-9,255"}, "10.0.0.10-10.0.0.254 10.0.2.10-10.0.2.254"},
  };
  for (const ExcludeCase& c : cases) {
    std::vector<AddressRange> excluded;
    for (const char* x : c.excluded) {
      std::string error;
      ASSERT_TRUE(ParseExclusion(x, FakeResolve, &excluded, &error)) << error;
    }
    std::vector<SearchAddress> all;
    for (const char* t : c.targets) {
      ParsedTarget parsed = ParseTarget(t, false, FakeResolve);
      ASSERT_TRUE(parsed.ok) << parsed.error;
      ASSERT_TRUE(RemoveExcluded(&parsed.targets, excluded));
      all.insert(all.end(), parsed.targets.begin(), parsed.targets.end());
    }
    EXPECT_EQ(Ranges(Probed(all)), c.probed) << c.targets[0];
    EXPECT_LT(all.size(), 100u) << Describe(all);
    EXPECT_EQ(LibraryStatus(all), 0) << Describe(all);
  }
}

// The fewest targets that probe exactly [lo, hi], found by trying every way: a host, or a
// network whose first probed address is the next one to cover.
std::size_t FewestTargets(uint64_t lo, uint64_t hi) {
  std::vector<std::size_t> fewest(hi - lo + 2, 0);  // to cover [p, hi]
  for (uint64_t p = hi + 1; p-- > lo;) {
    std::size_t best = 1 + fewest[p + 1 - lo];
    const uint64_t base = p - 1;
    for (uint64_t size = 4; p > 1 && base % size == 0 && base + size - 2 <= hi; size *= 2) {
      if (32 - PrefixLength(static_cast<uint32_t>(~(size - 1))) > 32 - ShortestPrefix(base)) {
        break;
      }
      best = std::min(best, 1 + fewest[base + size - 1 - lo]);
    }
    fewest[p - lo] = best;
  }
  return fewest[0];
}

// What is left of a network with holes is probed exactly, each address once and in order, with
// the fewest targets that can do it.
TEST(TargetExclusion, WhatIsLeftTakesTheFewestTargets) {
  const ExcludeCase cases[] = {
      {{"10.0.0.0/24"}, {"10.0.0.5"}, ""},
      {{"10.0.0.0/22"}, {"10.0.0.0", "10.0.0.8", "10.0.0.16", "10.0.0.24", "10.0.1.100"}, ""},
      {{"10.0.0.0/22"}, {"10.0.0.3", "10.0.0.12", "10.0.2.0/25", "10.0.3.7-9"}, ""},
      {{"192.168.7.0/24"}, {"192.168.7.1-3", "192.168.7.130", "192.168.7.254"}, ""},
      {{"172.16.0.0/20"}, {"172.16.0.255", "172.16.1.0", "172.16.8.1", "172.16.15.254"}, ""},
      {{"10.1.2.0-10.1.3.255"}, {"10.1.2.17", "10.1.3.0"}, ""},
      {{"10.7.0.0/16"}, {"10.7.0.0-10.7.30.127", "10.7.200.0/21"}, ""},
  };
  for (const ExcludeCase& c : cases) {
    ParsedTarget parsed = ParseTarget(c.targets[0], false, FakeResolve);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    std::vector<AddressRange> excluded;
    std::string error;
    for (const char* x : c.excluded) {
      ASSERT_TRUE(ParseExclusion(x, FakeResolve, &excluded, &error)) << error;
    }
    // What is left, address by address.
    std::set<uint32_t> out;
    for (const AddressRange& r : excluded) {
      for (uint64_t a = r.first; a <= r.last; ++a) out.insert(static_cast<uint32_t>(a));
    }
    std::vector<AddressRange> left;
    for (const SearchAddress& t : parsed.targets) {
      for (const AddressRange& r : ProbedAddresses(t)) {
        for (uint64_t a = r.first; a <= r.last; ++a) {
          if (out.count(static_cast<uint32_t>(a))) continue;
          if (!left.empty() && left.back().last + 1 == a) {
            left.back().last = static_cast<uint32_t>(a);
          } else {
            left.push_back({static_cast<uint32_t>(a), static_cast<uint32_t>(a)});
          }
        }
      }
    }
    ASSERT_TRUE(RemoveExcluded(&parsed.targets, excluded));
    std::vector<uint32_t> order;
    for (const SearchAddress& t : parsed.targets) {
      for (const AddressRange& r : ProbedAddresses(t)) {
        for (uint64_t a = r.first; a <= r.last; ++a) order.push_back(static_cast<uint32_t>(a));
      }
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << c.targets[0];
    EXPECT_EQ(Ranges(Probed(parsed.targets)), Ranges(left)) << c.targets[0];
    std::size_t fewest = 0;
    for (const AddressRange& r : left) fewest += FewestTargets(r.first, r.last);
    EXPECT_EQ(parsed.targets.size(), fewest) << c.targets[0] << ": " << Describe(parsed.targets);
    EXPECT_EQ(LibraryStatus(parsed.targets), 0) << Describe(parsed.targets);
  }
}

TEST(TargetExclusion, IsRefusedWhereALearntNetworkMayHoldTheAddress) {
  std::vector<AddressRange> excluded;
  std::string error;
  ASSERT_TRUE(ParseExclusion("10.9.9.9", FakeResolve, &excluded, &error));
  std::vector<SearchAddress> same = ParseTarget("10.0.0.0", true, FakeResolve).targets;
  EXPECT_FALSE(RemoveExcluded(&same, excluded)) << "10.0.0.0's network may be all of 10/8";
  std::vector<SearchAddress> other = ParseTarget("11.0.0.0", true, FakeResolve).targets;
  EXPECT_TRUE(RemoveExcluded(&other, excluded));
  EXPECT_EQ(Describe(other), "discover 11.0.0.0");
  // An exclusion whose mask has a gap is refused by the parser itself, while ParseTarget lets such
  // a mask through for the library to judge.
  EXPECT_FALSE(ParseExclusion("10.0.0.0/255.0.255.0", FakeResolve, &excluded, &error));
  EXPECT_EQ(error, "'10.0.0.0/255.0.255.0': the mask 255.0.255.0 is not contiguous");
}

TEST(TargetLists, SplitCommasAndReadFilesWithComments) {
  std::vector<std::string> items;
  std::string error;
  // A comma between whole targets separates them; one before an octet's item is that octet's.
  const std::pair<const char*, std::vector<std::string>> kLists[] = {
      {"10.0.0.1, 10.0.0.2,printer.lab", {"10.0.0.1", "10.0.0.2", "printer.lab"}},
      {"10.0.0.5,10.0.0.9", {"10.0.0.5", "10.0.0.9"}},
      {"10.0.0.1-5,10", {"10.0.0.1-5,10"}},
      {"10.0.0.1-5,10,10.0.1.*,7", {"10.0.0.1-5,10", "10.0.1.*,7"}},
      {"10.0.1,3.5,printer.lab", {"10.0.1,3.5", "printer.lab"}},
      {"10.0.0.0/24,10.0.2.1-9", {"10.0.0.0/24", "10.0.2.1-9"}},
  };
  for (const auto& [text, expected] : kLists) {
    items.clear();
    ASSERT_TRUE(SplitTargetList(text, &items, &error)) << text << ": " << error;
    EXPECT_EQ(items, expected) << text;
  }
  EXPECT_FALSE(SplitTargetList("10.0.0.1,,10.0.0.2", &items, &error));
  EXPECT_EQ(error, "'10.0.0.1,,10.0.0.2': an empty item in a comma-separated list of targets");

  // A file's words take the same rule, its stray commas skipped.
  std::istringstream file(
      "# office printers\n10.0.0.1\r\n\n  10.0.1.0/24   # second floor\n10.0.2.1-9\tprinter.lab\n"
      "10.0.3.1-5,10 10.0.4.1,10.0.4.2,\n");
  std::vector<std::string> targets;
  ASSERT_TRUE(ReadTargetList(file, "list", &targets, &error));
  EXPECT_EQ(targets,
            (std::vector<std::string>{"10.0.0.1", "10.0.1.0/24", "10.0.2.1-9", "printer.lab",
                                      "10.0.3.1-5,10", "10.0.4.1", "10.0.4.2"}));
}

// An interface's network as targets that the library takes: its own prefix, or the class-size
// networks of one shorter than its class's.
TEST(TargetLists, AnInterfacesNetworkIsWrittenAsTheLibraryTakesIt) {
  const std::pair<const char*, std::vector<std::string>> kCases[] = {
      {"10.1.2.3/24", {"10.1.2.0/24"}},
      {"198.51.100.7/32", {"198.51.100.7/32"}},
      {"172.17.5.1/15", {"172.16.0.0/16", "172.17.0.0/16"}},
      {"192.168.3.4/23", {"192.168.2.0/24", "192.168.3.0/24"}},
  };
  for (const auto& [text, expected] : kCases) {
    const std::string t = text;
    uint32_t address = 0;
    ASSERT_TRUE(ParseDotted(t.substr(0, t.find('/')), &address));
    const std::vector<std::string> texts =
        NetworkTargetTexts(address, std::stoi(t.substr(t.find('/') + 1)));
    EXPECT_EQ(texts, expected) << text;
    for (const std::string& network : texts) {
      ParsedTarget parsed = ParseTarget(network, false, FakeResolve);
      ASSERT_TRUE(parsed.ok) << parsed.error;
      EXPECT_EQ(LibraryStatus(parsed.targets), 0) << network;
    }
  }
  EXPECT_EQ(NetworkTargetTexts(0xAC100001u, 4).size(), 1u) << "too many pieces: left as it is";
}

// A stream of `size` bytes of one value, made as it is read.
class EndlessBytes : public std::streambuf {
 public:
  EndlessBytes(char byte, std::size_t size) : chunk_(65536, byte), left_(size) {}
  std::size_t Read() const { return read_; }

 protected:
  int_type underflow() override {
    if (left_ == 0) return traits_type::eof();
    const std::size_t n = std::min(left_, chunk_.size());
    left_ -= n;
    read_ += n;
    setg(chunk_.data(), chunk_.data(), chunk_.data() + n);
    return traits_type::to_int_type(chunk_[0]);
  }

 private:
  std::string chunk_;
  std::size_t left_, read_ = 0;
};

struct LineCase {
  std::string text, error;
};

// A line longer than the bound is refused as soon as the bound is passed and quoted in part; a
// NUL byte is in no target.
TEST(TargetLists, RefuseAnOverlongLineAtOnceAndANulByte) {
  const LineCase cases[] = {
      {"10.0.0.1\n" + std::string(4096, 'a') + "\n10.0.0.2\n", ""},
      {"10.0.0.1\n" + std::string(4097, 'a') + "\n",
       "list: line 2 is longer than 4096 bytes: '" + std::string(40, 'a') + "...'"},
      {"10.0.0.1\n10.0.0.2\0evil\n"s,
       "list: line 2: '10.0.0.2\0': a NUL byte is in no address or host name"s},
      {"# only a comment holds \0\n"s, ""},
  };
  for (const LineCase& c : cases) {
    std::istringstream in(c.text);
    std::vector<std::string> targets;
    std::string error;
    EXPECT_EQ(ReadTargetList(in, "list", &targets, &error), c.error.empty()) << error;
    EXPECT_EQ(error, c.error);
  }
  for (char byte : {'\0', 'x'}) {
    EndlessBytes bytes(byte, std::size_t{256} << 20);
    std::istream in(&bytes);
    std::vector<std::string> targets;
    std::string error;
    EXPECT_FALSE(ReadTargetList(in, "urandom", &targets, &error));
    EXPECT_LT(error.size(), 120u) << error;
    EXPECT_LE(bytes.Read(), std::size_t{1} << 20) << "stopped near the bound";
  }
}

struct RejectionCase {
  const char* text;
  const char* message;
};

// The library judges what the parser lets through; the message says it in its terms.
TEST(TargetRejection, SaysWhyTheLibraryRefusesATarget) {
  const RejectionCase cases[] = {
      {"192.168.1.0/16",
       "'192.168.1.0/16': the mask 255.255.0.0 is too short for this network's class: it needs "
       "at least /24 (bad mask, status 304)"},
      {"172.16.0.0/12",
       "'172.16.0.0/12': the mask 255.240.0.0 is too short for this network's class: it needs "
       "at least /16 (bad mask, status 304)"},
      {"192.168.1.0/255.255.255.15",
       "'192.168.1.0/255.255.255.15': the mask 255.255.255.15 is not contiguous (bad mask, "
       "status 304)"},
      {"0.0.0.0", "'0.0.0.0': the address 0.0.0.0 cannot be searched (bad address, status 303)"},
      {"224.0.0.0/24",
       "'224.0.0.0/24': a multicast or reserved (class D or E) network cannot be searched (bad "
       "address, status 303)"},
  };
  for (const RejectionCase& c : cases) {
    ParsedTarget parsed = ParseTarget(c.text, false, FakeResolve);
    // Parsing has to succeed, since these mistakes are left for the library to find; without a
    // refusal from it there would be no status to explain.
    ASSERT_TRUE(parsed.ok) << parsed.error;
    SearchAddress refused;
    const uint16_t status = AddTargets(parsed.targets, &refused);
    ASSERT_NE(status, 0) << c.text;
    EXPECT_EQ(RejectionMessage(c.text, refused, status), c.message);
  }
}

}  // namespace
}  // namespace vorad::scan
