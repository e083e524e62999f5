// The targets of vorad-scan: written as users write them, expanded into the library's targets.
#ifndef VORAD_TOOLS_SCAN_TARGETS_H
#define VORAD_TOOLS_SCAN_TARGETS_H

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "vorad32.h"

namespace vorad::scan {

// Addresses in host byte order, first to last inclusive.
struct AddressRange {
  uint32_t first, last;
  bool operator==(const AddressRange& o) const { return first == o.first && last == o.last; }
};

// Addresses held as disjoint ranges: adding and asking cost a logarithm of the ranges held.
class AddressSet {
 public:
  void Add(const AddressRange& range);
  // The parts of the ranges (ascending, disjoint) that the set does not hold, ascending.
  std::vector<AddressRange> Outside(const std::vector<AddressRange>& ranges) const;
  bool Intersects(const AddressRange& range) const;
  bool Empty() const { return ranges_.empty(); }

 private:
  std::map<uint32_t, uint32_t> ranges_;  // first to last; neither overlapping nor adjacent
};

// Sorts the ranges and merges those that overlap or touch, in place.
void MergeRanges(std::vector<AddressRange>* ranges);

// Addresses held as disjoint ranges in one sorted array, made at once from ranges in any order:
// eight bytes a range, and asking costs a logarithm of the ranges held.
class SortedRanges {
 public:
  SortedRanges() = default;
  explicit SortedRanges(std::vector<AddressRange> ranges);
  std::vector<AddressRange> Outside(const std::vector<AddressRange>& ranges) const;
  bool Intersects(const AddressRange& range) const;
  bool Empty() const { return ranges_.empty(); }
  const std::vector<AddressRange>& Ranges() const { return ranges_; }

 private:
  std::vector<AddressRange> ranges_;  // ascending; neither overlapping nor adjacent
};

// Resolves a host name to its IPv4 addresses (host byte order); false with a reason otherwise.
using Resolver = std::function<bool(const std::string& name, std::vector<uint32_t>* addresses,
                                    std::string* reason)>;

// The longest range accepted as one target.
constexpr uint64_t kMaxRangeAddresses = 65536;

struct ParsedTarget {
  bool ok = false;
  std::vector<SearchAddress> targets;  // the library's targets, in search order
  bool known_size = true;              // false for a network whose mask is learnt
  std::string error;                   // when not ok
};

// One target: "a.b.c.d" (a host), "a.b.c.d/len" or "a.b.c.d/m.m.m.m" (a network, without its
// network and broadcast addresses), "a.b.c.d-e" or "a.b.c.d-w.x.y.z" (a range: every address
// that it names), nmap's octet forms (each octet a list of numbers, ranges a-b and '*':
// 10.0.0.*, 10.0.0-1.1-5,10; every address that they name, once), or a host name (each of its
// addresses a host). A multicast, reserved or
// broadcast address is no host. With `discover_mask` the text is a network address whose mask
// the search learns.
ParsedTarget ParseTarget(const std::string& text, bool discover_mask, const Resolver& resolve);

// Every address that the text names, for --exclude: a network's whole block, a range's every
// address, a name's addresses.
bool ParseExclusion(const std::string& text, const Resolver& resolve,
                    std::vector<AddressRange>* ranges, std::string* error);

// Splits a comma-separated list of targets. A comma separates two targets where the text before
// it is a whole target (four octets, a network, a range or a name) and the item after it holds a
// dot or a letter; elsewhere it belongs to an octet's list (nmap's 10.0.0.1-5,10 and 10.0.1,3.5).
// So 10.0.0.5,10.0.0.9 is two hosts, and 10.0.0.1,5 is .1 and .5. An empty item is an error.
bool SplitTargetList(const std::string& text, std::vector<std::string>* items, std::string* error);

// The longest line of a target file; a longer one is refused as it comes, unread beyond that.
constexpr std::size_t kMaxLineBytes = 4096;
// What one file's targets may hold in memory; exclusions are kept as ranges instead, at most
// kMaxExcludedRanges apart from each other once merged.
constexpr std::size_t kMaxListTargets = std::size_t{1} << 24;
constexpr uint64_t kMaxListBytes = uint64_t{1} << 30;
constexpr std::size_t kMaxExcludedRanges = std::size_t{1} << 24;

// Takes one target of a list; false with *error set stops the reading.
using TargetVisitor = std::function<bool(const std::string& target, std::string* error)>;

// Targets apart by blanks or lines, each word split as SplitTargetList does (an empty item
// skipped); '#' starts a comment, blank lines are skipped, a line with a NUL byte or
// longer than kMaxLineBytes is an error. `source` names the input in messages ("hosts.txt",
// "standard input").
bool ReadTargetList(std::istream& in, const std::string& source, const TargetVisitor& visit,
                    std::string* error);
bool ReadTargetList(std::istream& in, const std::string& source, std::vector<std::string>* targets,
                    std::string* error);
// A visitor that appends each target to the list, within kMaxListTargets and kMaxListBytes.
TargetVisitor Collector(const std::string& source, std::vector<std::string>* targets);

// The addresses that the library probes for a host or network target, ascending.
std::vector<AddressRange> ProbedAddresses(const SearchAddress& target);
uint64_t ProbedCount(const SearchAddress& target);

// Library targets that probe exactly the addresses of the ranges (ascending, disjoint): aligned
// networks where the library takes them, hosts elsewhere.
std::vector<SearchAddress> CoverExactly(const std::vector<AddressRange>& ranges);
void CoverRange(const AddressRange& range, std::vector<SearchAddress>* out);

// The targets with every excluded address taken out. Returns false when a target's addresses
// cannot be known before the search (a network whose mask is learnt) and an excluded address
// may lie in it.
bool RemoveExcluded(std::vector<SearchAddress>* targets, const std::vector<AddressRange>& excluded);
bool RemoveExcluded(std::vector<SearchAddress>* targets, const AddressSet& excluded);
bool RemoveExcluded(std::vector<SearchAddress>* targets, const SortedRanges& excluded);

// The shortest prefix that the library takes for a network at this address (its class's natural
// mask: 8, 16 or 24), or 33 for classes D and E, whose networks it refuses.
int ShortestPrefix(uint32_t address);

// The network of an interface's address and prefix as target texts: "a.b.c.d/len", or, where
// the prefix is shorter than the class's natural mask (which the library refuses), the class-size
// networks that it holds, when they are at most 256.
std::vector<std::string> NetworkTargetTexts(uint32_t address, int prefix);

// Adds the targets, in their order, in front of those already listed: 0, or the library's status
// for the first that it refuses (*refused is set to it). Many targets go in several calls, each
// with a buffer of its own of a bounded size.
uint16_t AddTargets(const std::vector<SearchAddress>& targets, SearchAddress* refused);

// What a status of AddSearchAddress means for this target, for a person.
std::string RejectionMessage(const std::string& text, const SearchAddress& target, uint16_t status);

// Strict dotted quad: four decimal octets, no leading zeros (which inet_aton reads as octal).
bool ParseDotted(const std::string& text, uint32_t* address, std::string* why = nullptr);
std::string Dotted(uint32_t address);

}  // namespace vorad::scan

#endif
