#include "scan_targets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>

namespace vorad::scan {

namespace {

bool OnlyChars(const std::string& text, const char* allowed) {
  return text.find_first_not_of(allowed) == std::string::npos;
}

// A target in a message: its start alone when it is long (a line of a file may be 4 KiB).
std::string Quoted(const std::string& text) {
  constexpr std::size_t kShown = 60;
  return "'" + (text.size() > kShown ? text.substr(0, kShown) + "..." : text) + "': ";
}

uint32_t PrefixMask(int length) {
  // Length 0 is a case of its own because shifting a 32-bit value by 32 is undefined. For 24 the
  // shift is 8 and the mask 0xFFFFFF00.
  return length == 0 ? 0 : ~0u << (32 - length);
}

// The exponent of a power of two.
int Bits(uint64_t size) {
  int bits = 0;
  while ((uint64_t{1} << bits) < size) ++bits;
  return bits;
}

SearchAddress Host(uint32_t address) {
  return {address, 0, AD_TYPE_HOST};
}

SearchAddress Network(uint32_t address, uint32_t mask) {
  return {address & mask, mask, AD_TYPE_SUBNET};
}

// The number of a decimal octet without leading zeros, or -1.
int Octet(const std::string& text, std::string* why) {
  // The limit of three digits also keeps std::stoi below from overflowing.
  if (text.empty() || text.size() > 3 || !OnlyChars(text, "0123456789")) return -1;
  if (text.size() > 1 && text[0] == '0') {
    // Only this failure sets a reason; the others leave it alone so that the caller can put in its
    // own general text.
    if (why) {
      *why = "the octet '" + text +
             "' has a leading zero, which some tools read as octal: write it in decimal "
             "without leading zeros";
    }
    return -1;
  }
  const int value = std::stoi(text);
  return value > 255 ? -1 : value;
}

// Why the address is no host to probe, or "" when it is one.
std::string NotAHost(uint32_t address) {
  // Comes before the reserved block, which contains this address too and would give the less exact
  // reason.
  if (address == 0xFFFFFFFFu) return Dotted(address) + " is the broadcast address";
  if ((address & 0xF0000000u) == 0xE0000000u) {
    return Dotted(address) +
           " is a multicast address (224.0.0.0/4): it names a group, not a device";
  }
  if ((address & 0xF0000000u) == 0xF0000000u) {
    return Dotted(address) + " is a reserved address (240.0.0.0/4)";
  }
  return "";
}

// "first-last" with last either a dotted quad or the last octet alone.
bool ParseRange(const std::string& text, AddressRange* range, std::string* error) {
  // Expects exactly one dash, which FormOf has checked.
  const std::size_t dash = text.find('-');
  const std::string left = text.substr(0, dash), right = text.substr(dash + 1);
  std::string why;
  uint32_t first = 0, last = 0;
  if (!ParseDotted(left, &first, &why)) {
    *error = Quoted(text) + why;
    return false;
  }
  if (right.find('.') == std::string::npos) {
    const int octet = Octet(right, &why);
    if (octet < 0) {
      *error = Quoted(text) + (why.empty() ? "the range's end is not an octet (0 to 255)" : why);
      return false;
    }
    last = (first & 0xFFFFFF00u) | static_cast<uint32_t>(octet);
  } else if (!ParseDotted(right, &last, &why)) {
    *error = Quoted(text) + why;
    return false;
  }
  if (last < first) {
    *error = Quoted(text) + "the range ends before it starts";
    return false;
  }
  *range = {first, last};
  return true;
}

// Accepts a dotted mask or a prefix length. A dotted mask is not tested for gaps here:
// ParseExclusion tests it itself, while for a target the library's refusal is worded by
// RejectionMessage.
bool ParseMask(const std::string& text, const std::string& mask, uint32_t* value,
               std::string* error) {
  if (mask.find('.') != std::string::npos) {
    if (!ParseDotted(mask, value)) {
      *error = Quoted(text) + "the mask is not m.m.m.m";
      return false;
    }
    return true;
  }
  // The order of the tests matters: std::stoi throws on empty or non-numeric text and is reached
  // only with one or two digits.
  if (mask.empty() || mask.size() > 2 || !OnlyChars(mask, "0123456789") || std::stoi(mask) > 32) {
    *error = Quoted(text) + "the prefix length must be 0 to 32";
    return false;
  }
  *value = PrefixMask(std::stoi(mask));
  return true;
}

enum class Form { kAddress, kRange, kOctets, kName };

Form FormOf(const std::string& text) {
  if (OnlyChars(text.substr(0, text.find('/')), "0123456789.")) return Form::kAddress;
  const std::size_t dots = std::count(text.begin(), text.end(), '.');
  // "a.b.c.d-e" names the same addresses either way; its own messages are the range's.
  const std::size_t dash = text.find('-');
  const bool last_octet_range = dash != std::string::npos && dash > text.rfind('.') + 1 &&
                                dash + 1 < text.size() && OnlyChars(text, "0123456789.-") &&
                                std::count(text.begin(), text.end(), '-') == 1;
  if (dots == 3 && OnlyChars(text, "0123456789.-*,") && !last_octet_range) return Form::kOctets;
  if (OnlyChars(text, "0123456789.-") && std::count(text.begin(), text.end(), '-') == 1) {
    return Form::kRange;
  }
  return Form::kName;
}

// nmap's octet forms: each of the four octets a comma-separated list of numbers, ranges a-b
// (a- and -b open at 255 and 0) and '*' (0-255). The addresses that it names, as ascending
// disjoint ranges; false with a reason when it names none or more than kMaxRangeAddresses.
bool ParseOctets(const std::string& text, std::vector<AddressRange>* ranges, std::string* error) {
  std::vector<std::vector<bool>> octets;
  uint64_t count = 1;
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t dot = i < 3 ? text.find('.', start) : text.size();
    const std::string octet = text.substr(start, dot - start);
    std::vector<bool> values(256, false);
    std::size_t item_start = 0;
    for (;;) {
      const std::size_t comma = octet.find(',', item_start);
      const std::string item = octet.substr(item_start, comma - item_start);
      const std::size_t dash = item.find('-');
      std::string why;
      int low = 0, high = 255;
      if (item == "*") {
      } else if (dash == std::string::npos) {
        low = high = Octet(item, &why);
      } else {
        const std::string a = item.substr(0, dash), b = item.substr(dash + 1);
        if (!a.empty()) low = Octet(a, &why);
        if (!b.empty() && low >= 0) high = Octet(b, &why);
      }
      if (low < 0 || high < 0 ||
          (dash != std::string::npos && item.find('-', dash + 1) != std::string::npos)) {
        *error = Quoted(text) + (why.empty() ? "'" + item +
                                                   "' is not an octet, a range of octets (a-b) "
                                                   "or '*'"
                                             : why);
        return false;
      }
      if (high < low) {
        *error = Quoted(text) + "the octet range '" + item + "' ends before it starts";
        return false;
      }
      for (int v = low; v <= high; ++v) values[v] = true;
      if (comma == std::string::npos) break;
      item_start = comma + 1;
    }
    count *= static_cast<uint64_t>(std::count(values.begin(), values.end(), true));
    octets.push_back(values);
    start = dot + 1;
  }
  if (count > kMaxRangeAddresses) {
    *error = Quoted(text) + "it names " + std::to_string(count) +
             " addresses, more than the 65536 that one target of this form may hold; give a "
             "network (a.b.c.d/len) instead";
    return false;
  }
  for (uint32_t a = 0; a < 256; ++a) {
    if (!octets[0][a]) continue;
    for (uint32_t b = 0; b < 256; ++b) {
      if (!octets[1][b]) continue;
      for (uint32_t c = 0; c < 256; ++c) {
        if (!octets[2][c]) continue;
        const uint32_t base = a << 24 | b << 16 | c << 8;
        for (uint32_t d = 0; d < 256; ++d) {
          if (!octets[3][d]) continue;
          uint32_t e = d;
          while (e + 1 < 256 && octets[3][e + 1]) ++e;
          ranges->push_back({base | d, base | e});
          d = e;
        }
      }
    }
  }
  MergeRanges(ranges);
  return true;
}

bool Resolve(const std::string& text, const Resolver& resolve, std::vector<uint32_t>* addresses,
             std::string* error) {
  if (text.find_first_of(std::string("/ \t\0", 4)) != std::string::npos) {
    *error = Quoted(text) + "not an address, a network, a range or a host name";
    return false;
  }
  std::string reason;
  std::vector<uint32_t> found;
  if (!resolve || !resolve(text, &found, &reason) || found.empty()) {
    *error = Quoted(text) + "the host name does not resolve" +
             (reason.empty() ? std::string() : " (" + reason + ")");
    return false;
  }
  for (uint32_t a : found) {
    if (std::find(addresses->begin(), addresses->end(), a) == addresses->end()) {
      addresses->push_back(a);
    }
  }
  return true;
}

// AddSearchAddress calls the echo before it returns, on the caller's thread.
std::vector<SearchAddress>* g_echo = nullptr;

// Reads a 4-byte count and then entries 12 bytes apart, the same layout that AddTargets builds.
// Copying with memcpy makes no demand on the buffer's alignment.
void VORAD_CALL CollectEcho(const void* buffer, int32_t) {
  uint32_t count;
  std::memcpy(&count, buffer, 4);
  const unsigned char* entries = static_cast<const unsigned char*>(buffer) + 4;
  for (uint32_t i = 0; i < count; ++i) {
    SearchAddress entry;
    std::memcpy(&entry, entries + 12 * std::size_t{i}, sizeof(entry));
    g_echo->push_back(entry);
  }
}

std::tuple<uint32_t, uint32_t, uint32_t> Key(const SearchAddress& t) {
  return {t.Address, t.Mask, t.Type};
}

}  // namespace

bool ParseDotted(const std::string& text, uint32_t* address, std::string* why) {
  uint32_t value = 0;
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    // The fourth octet takes all the remaining text, so anything left behind it makes Octet fail.
    const std::size_t dot = i < 3 ? text.find('.', start) : text.size();
    if (dot == std::string::npos) break;
    const int octet = Octet(text.substr(start, dot - start), why);
    if (octet < 0) break;
    value = value << 8 | static_cast<uint32_t>(octet);
    if (i == 3) {
      if (text.find('.', start) != std::string::npos) break;
      *address = value;
      return true;
    }
    start = dot + 1;
  }
  // A reason that Octet has already given, such as the leading zero, is more exact and stays.
  if (why && why->empty()) *why = "not an IPv4 address (a.b.c.d)";
  return false;
}

std::string Dotted(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", a >> 24, (a >> 16) & 255u, (a >> 8) & 255u,
                a & 255u);
  return text;
}

ParsedTarget ParseTarget(const std::string& text, bool discover_mask, const Resolver& resolve) {
  ParsedTarget parsed;
  std::string why;
  if (text.empty()) {
    parsed.error = "an empty target";
    return parsed;
  }
  if (discover_mask) {
    uint32_t address = 0;
    if (text.find('/') != std::string::npos) {
      parsed.error = Quoted(text) + "--discover-mask takes a network address without a mask";
    } else if (!ParseDotted(text, &address, &why)) {
      parsed.error = Quoted(text) + why;
    } else {
      parsed.targets.push_back({address, 0, AD_TYPE_DISCOVER_MASK});
      parsed.known_size = false;
      parsed.ok = true;
    }
    return parsed;
  }

  switch (FormOf(text)) {
    case Form::kName: {
      std::vector<uint32_t> addresses;
      if (!Resolve(text, resolve, &addresses, &parsed.error)) return parsed;
      for (uint32_t a : addresses) parsed.targets.push_back(Host(a));
      break;
    }
    case Form::kOctets: {
      std::vector<AddressRange> ranges;
      if (!ParseOctets(text, &ranges, &parsed.error)) return parsed;
      parsed.targets = CoverExactly(ranges);
      break;
    }
    case Form::kRange: {
      AddressRange range;
      if (!ParseRange(text, &range, &parsed.error)) return parsed;
      const uint64_t size = uint64_t{range.last} - range.first + 1;
      if (size > kMaxRangeAddresses) {
        parsed.error = Quoted(text) + "a range of " + std::to_string(size) +
                       " addresses is longer than the 65536 that one range may hold; give a "
                       "network (a.b.c.d/len) instead";
        return parsed;
      }
      // Every address that the range names, its first and last included.
      parsed.targets = CoverExactly({range});
      break;
    }
    case Form::kAddress: {
      const std::size_t slash = text.find('/');
      uint32_t address = 0, mask = 0;
      if (!ParseDotted(text.substr(0, slash), &address, &why)) {
        parsed.error = Quoted(text) + why;
        return parsed;
      }
      if (slash == std::string::npos) {
        parsed.targets.push_back(Host(address));
        break;
      }
      if (!ParseMask(text, text.substr(slash + 1), &mask, &parsed.error)) return parsed;
      // The library sweeps a network between its network and broadcast addresses, which leaves
      // nothing of a /31 or a /32: those are their addresses, as hosts.
      if (mask == 0xFFFFFFFFu || mask == 0xFFFFFFFEu) {
        parsed.targets = CoverExactly({{address & mask, address | ~mask}});
      } else {
        parsed.targets.push_back(Network(address, mask));
      }
      break;
    }
  }
  for (const SearchAddress& t : parsed.targets) {
    const std::string why_not = t.Type == AD_TYPE_HOST ? NotAHost(t.Address) : "";
    if (!why_not.empty()) {
      parsed.targets.clear();
      parsed.error = Quoted(text) + why_not + "; it is not searched";
      return parsed;
    }
  }
  parsed.ok = true;
  return parsed;
}

bool ParseExclusion(const std::string& text, const Resolver& resolve,
                    std::vector<AddressRange>* ranges, std::string* error) {
  std::string why;
  switch (FormOf(text)) {
    case Form::kName: {
      std::vector<uint32_t> addresses;
      if (!Resolve(text, resolve, &addresses, error)) return false;
      for (uint32_t a : addresses) ranges->push_back({a, a});
      return true;
    }
    case Form::kRange: {
      AddressRange range;
      if (!ParseRange(text, &range, error)) return false;
      ranges->push_back(range);
      return true;
    }
    case Form::kOctets: {
      std::vector<AddressRange> named;
      if (!ParseOctets(text, &named, error)) return false;
      ranges->insert(ranges->end(), named.begin(), named.end());
      return true;
    }
    case Form::kAddress: {
      const std::size_t slash = text.find('/');
      uint32_t address = 0, mask = 0xFFFFFFFFu;
      if (!ParseDotted(text.substr(0, slash), &address, &why)) {
        *error = Quoted(text) + why;
        return false;
      }
      if (slash != std::string::npos && !ParseMask(text, text.substr(slash + 1), &mask, error)) {
        return false;
      }
      const uint32_t host_bits = ~mask;
      if ((host_bits & (host_bits + 1)) != 0) {
        *error = Quoted(text) + "the mask " + Dotted(mask) + " is not contiguous";
        return false;
      }
      ranges->push_back({address & mask, address | host_bits});
      return true;
    }
  }
  return false;
}

namespace {

// Whether the text is a whole target already: not the first octets of nmap's octet form.
bool WholeTarget(const std::string& text) {
  return !OnlyChars(text, "0123456789.-*,") || std::count(text.begin(), text.end(), '.') >= 3;
}

// Whether the item begins a target of its own, rather than going on with an octet's list.
bool StartsTarget(const std::string& item) {
  return item.find('.') != std::string::npos || !OnlyChars(item, "0123456789-*");
}

bool GroupTargets(const std::string& text, bool skip_empty, std::vector<std::string>* items,
                  std::string* error) {
  std::string current;
  bool any = false;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    const std::size_t first = item.find_first_not_of(" \t");
    item = first == std::string::npos
               ? ""
               : item.substr(first, item.find_last_not_of(" \t") - first + 1);
    if (item.empty() && !skip_empty) {
      *error = Quoted(text) + "an empty item in a comma-separated list of targets";
      return false;
    }
    if (!item.empty()) {
      if (!any) {
        current = item;
      } else if (WholeTarget(current) && StartsTarget(item)) {
        items->push_back(current);
        current = item;
      } else {
        current += "," + item;
      }
      any = true;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (any) items->push_back(current);
  return true;
}

}  // namespace

bool SplitTargetList(const std::string& text, std::vector<std::string>* items, std::string* error) {
  return GroupTargets(text, false, items, error);
}

bool ReadTargetList(std::istream& in, const std::string& source, const TargetVisitor& visit,
                    std::string* error) {
  std::streambuf* buffer = in.rdbuf();
  if (!buffer) {
    *error = source + ": cannot be read";
    return false;
  }
  constexpr std::size_t kQuoted = 40;
  uint64_t number = 0;
  std::string line;
  line.reserve(kMaxLineBytes + 1);
  for (bool end = false; !end;) {
    line.clear();
    int c;
    // Read up to the newline or one byte past the bound: an endless line costs nothing more.
    while ((c = buffer->sbumpc()) != std::char_traits<char>::eof() && c != '\n' &&
           line.size() <= kMaxLineBytes) {
      line += static_cast<char>(c);
    }
    end = c == std::char_traits<char>::eof();
    if (end && line.empty()) break;
    ++number;
    const std::string where = source + ": line " + std::to_string(number);
    if (line.size() > kMaxLineBytes) {
      *error = where + " is longer than " + std::to_string(kMaxLineBytes) + " bytes: '" +
               line.substr(0, kQuoted) + "...'";
      return false;
    }
    line = line.substr(0, line.find('#'));
    if (line.find('\0') != std::string::npos) {
      *error = where + ": '" + line.substr(0, std::min(line.find('\0') + 1, kQuoted)) +
               "': a NUL byte is in no address or host name";
      return false;
    }
    for (char& ch : line) {
      if (ch == '\t' || ch == '\r') ch = ' ';
    }
    for (std::size_t start = line.find_first_not_of(' '); start != std::string::npos;) {
      const std::size_t stop = line.find(' ', start);
      std::vector<std::string> words;
      GroupTargets(line.substr(start, stop - start), true, &words, error);
      for (const std::string& word : words) {
        if (!visit(word, error)) return false;
      }
      start = stop == std::string::npos ? stop : line.find_first_not_of(' ', stop);
    }
  }
  return true;
}

TargetVisitor Collector(const std::string& source, std::vector<std::string>* targets) {
  auto bytes = std::make_shared<uint64_t>(0);
  return [source, targets, bytes](const std::string& word, std::string* why) {
    *bytes += word.size() + sizeof(std::string);
    if (targets->size() >= kMaxListTargets || *bytes > kMaxListBytes) {
      *why = source + ": more targets than one run takes (" + std::to_string(kMaxListTargets) +
             ", or " + std::to_string(kMaxListBytes >> 20) + " MiB of them)";
      return false;
    }
    targets->push_back(word);
    return true;
  };
}

bool ReadTargetList(std::istream& in, const std::string& source, std::vector<std::string>* targets,
                    std::string* error) {
  return ReadTargetList(in, source, Collector(source, targets), error);
}

// Gives the addresses that the library will ask, or none for a mask discovery and for masks that
// leave nothing between the first and last address. Expects the host bits of a network's address
// to be clear.
std::vector<AddressRange> ProbedAddresses(const SearchAddress& target) {
  if (target.Type == AD_TYPE_HOST) return {{target.Address, target.Address}};
  if (target.Type != AD_TYPE_SUBNET || target.Mask == 0 || (target.Mask & 1u)) return {};
  // The library probes offsets 1 to size - 2 from the network's address.
  const uint32_t size = target.Mask & (~target.Mask + 1);
  if (size < 4) return {};
  return {{target.Address + 1, target.Address + size - 2}};
}

uint64_t ProbedCount(const SearchAddress& target) {
  uint64_t n = 0;
  for (const AddressRange& r : ProbedAddresses(target)) n += uint64_t{r.last} - r.first + 1;
  return n;
}

std::vector<SearchAddress> CoverExactly(const std::vector<AddressRange>& ranges) {
  std::vector<SearchAddress> out;
  for (const AddressRange& r : ranges) CoverRange(r, &out);
  return out;
}

void CoverRange(const AddressRange& r, std::vector<SearchAddress>* out) {
  // A network of an aligned block probes all but the block's first and last address, and those
  // two may lie just outside the range. Each such block of four or more addresses costs one
  // target and its ends inside the range a host each; as blocks nest or are apart and a bigger
  // one costs less than its halves, the biggest blocks that fit within one address of either
  // end of the range need the fewest targets.
  const uint64_t lo = r.first, hi = r.last;
  const uint64_t from = lo > 0 ? lo - 1 : lo, to = hi < 0xFFFFFFFFu ? hi + 1 : hi;
  auto host = [&](uint64_t a) {
    if (a >= lo && a <= hi) out->push_back(Host(static_cast<uint32_t>(a)));
  };
  for (uint64_t base = from; base <= to;) {
    uint64_t size = 1;
    const int longest = ShortestPrefix(static_cast<uint32_t>(base));
    while (size < (uint64_t{1} << 31) && base % (size * 2) == 0 && base + size * 2 - 1 <= to &&
           32 - Bits(size * 2) >= longest) {
      size *= 2;
    }
    if (size >= 4 && base != 0) {  // no network stands at address 0
      host(base);
      out->push_back(Network(static_cast<uint32_t>(base), static_cast<uint32_t>(~(size - 1))));
      host(base + size - 1);
    } else {
      for (uint64_t a = base; a < base + size; ++a) host(a);
    }
    base += size;
  }
}

// Keeps the stored ranges sorted, disjoint and never touching, which Outside relies on. Adding 6-9
// to a set with 1-5 replaces it with 1-9.
void AddressSet::Add(const AddressRange& range) {
  uint32_t first = range.first, last = range.last;
  auto it = ranges_.upper_bound(first);
  if (it != ranges_.begin()) {
    auto before = std::prev(it);
    if (uint64_t{before->second} + 1 >= first) {
      first = before->first;
      last = std::max(last, before->second);
      it = ranges_.erase(before);
    }
  }
  // The new range may reach over several stored ones; each is absorbed and may push the end
  // further.
  while (it != ranges_.end() && uint64_t{it->first} <= uint64_t{last} + 1) {
    last = std::max(last, it->second);
    it = ranges_.erase(it);
  }
  ranges_.emplace(first, last);
}

// Returns the parts of each range that the set does not hold. With 10-20 and 30-40 stored, 15-35
// first moves lo to 21, then yields 21-29; lo becomes 41 and nothing is left.
std::vector<AddressRange> AddressSet::Outside(const std::vector<AddressRange>& ranges) const {
  std::vector<AddressRange> out;
  for (const AddressRange& r : ranges) {
    uint64_t lo = r.first;
    auto it = ranges_.upper_bound(r.first);
    // Only the last range that starts at or before r.first can cover the beginning, because stored
    // ranges do not overlap.
    if (it != ranges_.begin() && std::prev(it)->second >= lo) {
      lo = uint64_t{std::prev(it)->second} + 1;
    }
    for (; it != ranges_.end() && it->first <= r.last && lo <= r.last; ++it) {
      if (it->first > lo) out.push_back({static_cast<uint32_t>(lo), it->first - 1});
      lo = uint64_t{it->second} + 1;
    }
    if (lo <= r.last) out.push_back({static_cast<uint32_t>(lo), r.last});
  }
  return out;
}

bool AddressSet::Intersects(const AddressRange& range) const {
  // A range comes back whole and unchanged exactly when nothing in the set touches it.
  return Outside({range}) != std::vector<AddressRange>{range};
}

// Tells the class from the leading bits: 0 to 127 is A, 128 to 191 B, 192 to 223 C. 33 is longer
// than any real prefix and so permits no network.
int ShortestPrefix(uint32_t address) {
  if ((address & 0x80000000u) == 0) return 8;
  if ((address & 0xC0000000u) == 0x80000000u) return 16;
  if ((address & 0xE0000000u) == 0xC0000000u) return 24;
  return 33;
}

void MergeRanges(std::vector<AddressRange>* ranges) {
  std::vector<AddressRange>& r = *ranges;
  std::sort(r.begin(), r.end(),
            [](const AddressRange& a, const AddressRange& b) { return a.first < b.first; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (kept > 0 && uint64_t{r[kept - 1].last} + 1 >= r[i].first) {
      r[kept - 1].last = std::max(r[kept - 1].last, r[i].last);
    } else {
      r[kept++] = r[i];
    }
  }
  r.resize(kept);
}

SortedRanges::SortedRanges(std::vector<AddressRange> ranges) : ranges_(std::move(ranges)) {
  MergeRanges(&ranges_);
  ranges_.shrink_to_fit();
}

std::vector<AddressRange> SortedRanges::Outside(const std::vector<AddressRange>& ranges) const {
  std::vector<AddressRange> out;
  for (const AddressRange& r : ranges) {
    uint64_t lo = r.first;
    // The first held range that ends at or after the range's first address.
    auto it = std::lower_bound(ranges_.begin(), ranges_.end(), r.first,
                               [](const AddressRange& h, uint32_t a) { return h.last < a; });
    for (; it != ranges_.end() && it->first <= r.last && lo <= r.last; ++it) {
      if (it->first > lo) out.push_back({static_cast<uint32_t>(lo), it->first - 1});
      lo = std::max<uint64_t>(lo, uint64_t{it->last} + 1);
    }
    if (lo <= r.last) out.push_back({static_cast<uint32_t>(lo), r.last});
  }
  return out;
}

bool SortedRanges::Intersects(const AddressRange& range) const {
  auto it = std::lower_bound(ranges_.begin(), ranges_.end(), range.first,
                             [](const AddressRange& h, uint32_t a) { return h.last < a; });
  return it != ranges_.end() && it->first <= range.last;
}

namespace {

template <typename Set>
bool RemoveFrom(std::vector<SearchAddress>* targets, const Set& excluded) {
  if (excluded.Empty()) return true;
  std::vector<SearchAddress> out;
  for (const SearchAddress& t : *targets) {
    if (t.Type != AD_TYPE_HOST && t.Type != AD_TYPE_SUBNET) {
      // The learnt network lies within the address's natural network.
      const int prefix = std::min(ShortestPrefix(t.Address), 32);
      const uint32_t mask = PrefixMask(prefix);
      if (excluded.Intersects({t.Address & mask, t.Address | ~mask})) return false;
      out.push_back(t);
      continue;
    }
    const std::vector<AddressRange> probed = ProbedAddresses(t);
    const std::vector<AddressRange> kept = excluded.Outside(probed);
    if (kept == probed) {
      out.push_back(t);
    } else {
      for (const AddressRange& r : kept) CoverRange(r, &out);
    }
  }
  out.shrink_to_fit();
  *targets = std::move(out);
  return true;
}

}  // namespace

bool RemoveExcluded(std::vector<SearchAddress>* targets,
                    const std::vector<AddressRange>& excluded_ranges) {
  return RemoveFrom(targets, SortedRanges(excluded_ranges));
}

bool RemoveExcluded(std::vector<SearchAddress>* targets, const AddressSet& excluded) {
  return RemoveFrom(targets, excluded);
}

bool RemoveExcluded(std::vector<SearchAddress>* targets, const SortedRanges& excluded) {
  return RemoveFrom(targets, excluded);
}

std::vector<std::string> NetworkTargetTexts(uint32_t address, int prefix) {
  const int longest = ShortestPrefix(address);
  if (prefix >= longest || longest > 32 || longest - prefix > 8) {
    return {Dotted(address & PrefixMask(prefix)) + "/" + std::to_string(prefix)};
  }
  std::vector<std::string> texts;
  const uint32_t first = address & PrefixMask(prefix);
  for (uint64_t n = 0; n < (uint64_t{1} << (longest - prefix)); ++n) {
    texts.push_back(Dotted(first + static_cast<uint32_t>(n << (32 - longest))) + "/" +
                    std::to_string(longest));
  }
  return texts;
}

uint16_t AddTargets(const std::vector<SearchAddress>& targets, SearchAddress* refused) {
  constexpr std::size_t kPerCall = 65536;
  uint16_t first_status = 0;  // of the first target refused: the pieces go from the last
  // Each call goes in front of the earlier ones: the last piece first keeps the order.
  for (std::size_t end = targets.size(); end > 0;) {
    const std::size_t begin = end > kPerCall ? end - kPerCall : 0;
    const std::size_t n = end - begin;
    std::vector<unsigned char> buffer(AD_SEARCH_ADDRESS_BUFFER_SIZE(n));
    const uint32_t count = static_cast<uint32_t>(n);
    std::memcpy(buffer.data(), &count, 4);
    for (std::size_t i = 0; i < n; ++i) {
      std::memcpy(buffer.data() + 4 + 12 * i, &targets[begin + i], sizeof(SearchAddress));
    }
    std::vector<SearchAddress> echo;
    g_echo = &echo;
    // With an echo, the result is the status of the first target refused.
    const uint16_t status =
        AddSearchAddress(reinterpret_cast<const SearchAddressBuffer*>(buffer.data()), CollectEcho);
    g_echo = nullptr;
    if (status != 0) {
      if (refused) {
        *refused = targets[begin];
        std::multiset<std::tuple<uint32_t, uint32_t, uint32_t>> accepted;
        for (const SearchAddress& e : echo) accepted.insert(Key(e));
        for (std::size_t i = begin; i < end; ++i) {
          auto it = accepted.find(Key(targets[i]));
          if (it == accepted.end()) {
            *refused = targets[i];
            break;
          }
          accepted.erase(it);
        }
      }
      first_status = status;
    }
    end = begin;
  }
  return first_status;
}

std::string RejectionMessage(const std::string& text, const SearchAddress& target,
                             uint16_t status) {
  const std::string quoted = Quoted(text);
  if (status == AD_ERR_ADDRESS) {
    if (target.Address == 0 || target.Address == 0xFFFFFFFFu) {
      return quoted + "the address " + Dotted(target.Address) +
             " cannot be searched (bad address, status 303)";
    }
    return quoted +
           "a multicast or reserved (class D or E) network cannot be searched "
           "(bad address, status 303)";
  }
  if (status == AD_ERR_MASK) {
    // The same contiguity test as in ParseExclusion.
    const uint32_t host_bits = ~target.Mask;
    if (target.Mask != 0 && (host_bits & (host_bits + 1)) != 0) {
      return quoted + "the mask " + Dotted(target.Mask) +
             " is not contiguous (bad mask, status 304)";
    }
    // These limits repeat those of ShortestPrefix and have to stay in step with them.
    const char* shortest = (target.Address & 0x80000000u) == 0             ? "/8"
                           : (target.Address & 0xC0000000u) == 0x80000000u ? "/16"
                                                                           : "/24";
    return quoted + "the mask " + Dotted(target.Mask) +
           " is too short for this network's class: it needs at least " + shortest +
           " (bad mask, status 304)";
  }
  return quoted + "refused by the library (status " + std::to_string(status) + ")";
}

}  // namespace vorad::scan
