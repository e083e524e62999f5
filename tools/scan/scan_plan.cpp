#include "scan_plan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

namespace vorad::scan {

namespace {

// Reads a list of targets from a file, or from standard input for "-".
bool ReadList(const std::string& file, const char* kind, std::istream& standard_input,
              const TargetVisitor& visit, std::string* error) {
  if (file == "-") return ReadTargetList(standard_input, "standard input", visit, error);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = std::string("cannot read the ") + kind + " file " + file + ": " + std::strerror(errno);
    return false;
  }
  return ReadTargetList(in, file, visit, error);
}

uint64_t CountOf(const std::vector<SearchAddress>& targets) {
  uint64_t n = 0;
  for (const SearchAddress& t : targets) n += ProbedCount(t);
  return n;
}

// The addresses below x (0 to 2^32) that pass the library's filter of mask sweeps: the last octet
// is not 255, the second and third are neither 0 nor 255, and in classes A to C the last is not 0.
uint64_t PassingBelow(uint64_t x) {
  auto middle = [](uint64_t below) -> uint64_t {
    return below <= 1 ? 0 : std::min<uint64_t>(below, 255) - 1;
  };
  auto last = [](uint64_t a, uint64_t below) -> uint64_t {
    return a >= 224 ? std::min<uint64_t>(below, 255)
                    : (below <= 1 ? 0 : std::min<uint64_t>(below, 255) - 1);
  };
  const uint64_t a = x >> 24, b = (x >> 16) & 255, c = (x >> 8) & 255, d = x & 255;
  const uint64_t block = 254 * 254;  // the valid second and third octets
  uint64_t n = std::min<uint64_t>(a, 224) * block * 254;
  if (a > 224) n += (a - 224) * block * 255;
  if (a > 255) return n;
  const uint64_t per_c = last(a, 256);
  n += middle(b) * 254 * per_c;
  if (b == 0 || b == 255) return n;
  n += middle(c) * per_c;
  if (c == 0 || c == 255) return n;
  return n + last(a, d);
}

}  // namespace

bool PassesSweepFilter(uint32_t address) {
  const uint32_t a = address >> 24, b = (address >> 16) & 255u, c = (address >> 8) & 255u,
                 d = address & 255u;
  return d != 255 && c != 0 && c != 255 && b != 0 && b != 255 && !(d == 0 && a < 224);
}

uint64_t MaskSweepAddresses(uint32_t network) {
  if (network == 0 || (network & 1u)) return 0;
  const uint64_t size = uint64_t{network & (~network + 1)};
  if (size < 4) return 0;
  return PassingBelow(uint64_t{network} + size - 1) - PassingBelow(uint64_t{network} + 1);
}

bool MakePlan(const Settings& s, const Resolver& resolve, std::istream& standard_input, Plan* plan,
              std::string* error) {
  *plan = Plan();
  std::vector<std::string> texts = s.targets;
  for (const std::string& file : s.target_files) {
    const TargetVisitor take = Collector(file == "-" ? "standard input" : file, &texts);
    if (!ReadList(file, "targets", standard_input, take, error)) return false;
  }
  // Exclusions are kept as the ranges that they name, merged as they grow: their memory follows
  // the separate ranges, however many lines name them.
  std::vector<AddressRange> excluded_ranges;
  std::size_t merge_at = std::size_t{1} << 20;
  std::string why;
  for (const std::string& text : s.exclude) {
    if (!ParseExclusion(text, resolve, &excluded_ranges, &why)) {
      *error = "--exclude " + why;
      return false;
    }
  }
  for (const std::string& file : s.exclude_files) {
    const std::string source = file == "-" ? "standard input: " : file + ": ";
    const TargetVisitor take = [&](const std::string& text, std::string* message) {
      if (!ParseExclusion(text, resolve, &excluded_ranges, &why)) {
        *message = source + why;
        return false;
      }
      if (excluded_ranges.size() < merge_at) return true;
      MergeRanges(&excluded_ranges);
      if (excluded_ranges.size() > kMaxExcludedRanges) {
        *message = source + "more than " + std::to_string(kMaxExcludedRanges) +
                   " separate excluded ranges; exclude networks or ranges instead";
        return false;
      }
      merge_at = std::max(merge_at, 2 * excluded_ranges.size());
      return true;
    };
    if (!ReadList(file, "exclusion", standard_input, take, error)) return false;
  }
  const SortedRanges excluded(std::move(excluded_ranges));

  // Every address of the targets taken so far, the excluded ones too: each later target loses
  // those first. Held so, a network with many holes is one range.
  AddressSet named;
  std::set<uint32_t> host_networks, discovered;
  Workload& work = plan->workload;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& text : pass == 0 ? texts : s.discover) {
      ParsedTarget parsed = ParseTarget(text, pass == 1, resolve);
      if (!parsed.ok) {
        *error = parsed.error;
        return false;
      }
      std::vector<AddressRange> whole;
      if (parsed.known_size) {
        for (const SearchAddress& t : parsed.targets) {
          for (const AddressRange& r : ProbedAddresses(t)) whole.push_back(r);
        }
      }
      if (!RemoveExcluded(&parsed.targets, excluded)) {
        *error = "'" + text +
                 "': --exclude cannot keep addresses out of a network whose mask is learnt "
                 "during the search";
        return false;
      }
      if (!parsed.known_size) {
        if (!discovered.insert(parsed.targets.front().Address).second) {
          plan->notes.push_back("'" + text + "': its mask is learnt once");
          plan->targets.push_back({text, {}});
          continue;
        }
        for (const SearchAddress& t : parsed.targets) {
          work.mask_sweeps.push_back(MaskSweepAddresses(t.Address));
          ++work.learnt_networks;
        }
        plan->exact = false;
        plan->targets.push_back({text, parsed.targets});
        continue;
      }
      const uint64_t before = CountOf(parsed.targets);
      RemoveExcluded(&parsed.targets, named);
      const uint64_t after = CountOf(parsed.targets);
      if (after < before) {
        plan->notes.push_back("'" + text + "': " + std::to_string(before - after) + " of its " +
                              std::to_string(before) + " address" + (before == 1 ? "" : "es") +
                              " named by an earlier target, probed once");
      }
      for (const AddressRange& r : whole) named.Add(r);
      for (const SearchAddress& t : parsed.targets) {
        if (s.host_masks && t.Type == AD_TYPE_HOST) {
          work.mask_sweeps.push_back(1);
          host_networks.insert(t.Address & 0xFFFFFF00u);
        }
      }
      work.addresses += after;
      plan->targets.push_back({text, std::move(parsed.targets)});
    }
  }
  // A host's network is added unless a target stands at its address, as the library compares
  // them; without an answer it is the host's /24.
  if (!host_networks.empty()) plan->exact = false;
  for (const PlannedTarget& p : plan->targets) {
    if (host_networks.empty()) break;
    for (const SearchAddress& t : p.targets) host_networks.erase(t.Address);
  }
  work.learnt_networks += host_networks.size();
  if (!s.local_class && work.addresses == 0 && work.learnt_networks == 0) {
    *error = "nothing to search: every address of the targets is excluded";
    return false;
  }
  return true;
}

void ForEachProbedAddress(const Plan& plan, const std::function<void(uint32_t)>& visit) {
  for (const PlannedTarget& p : plan.targets) {
    for (const SearchAddress& t : p.targets) {
      for (const AddressRange& r : ProbedAddresses(t)) {
        for (uint64_t a = r.first; a <= r.last; ++a) visit(static_cast<uint32_t>(a));
      }
    }
  }
}

}  // namespace vorad::scan
