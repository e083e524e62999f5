// DeleteSearchAddress against the size of the list: for each size N (default 10,000, 40,000,
// 160,000 and 640,000), N distinct hosts are added in one call and then deleted in one call,
// first in the order listed (each one's first match is the farthest), then in the reverse order
// (each one's first match is the front), then N absent addresses against the N listed. Prints
// one line per size with the seconds of each delete and the rate per listed target, so that a
// quadratic cost shows as a rate that falls fourfold with each size. No network: the targets
// never reach a search.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vorad32.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<unsigned char> Buffer(const std::vector<uint32_t>& addresses) {
  std::vector<unsigned char> bytes(AD_SEARCH_ADDRESS_BUFFER_SIZE(addresses.size()));
  const uint32_t count = static_cast<uint32_t>(addresses.size());
  std::memcpy(bytes.data(), &count, 4);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const SearchAddress entry = {addresses[i], 0, AD_TYPE_HOST};
    std::memcpy(bytes.data() + 4 + 12 * i, &entry, 12);
  }
  return bytes;
}

const SearchAddressBuffer* AsBuffer(const std::vector<unsigned char>& bytes) {
  return reinterpret_cast<const SearchAddressBuffer*>(bytes.data());
}

// Lists `listed`, then times the delete of `deleted`.
double TimeDelete(const std::vector<uint32_t>& listed, const std::vector<uint32_t>& deleted) {
  const std::vector<unsigned char> add = Buffer(listed), remove = Buffer(deleted);
  AddSearchAddress(AsBuffer(add), nullptr);
  const auto start = Clock::now();
  DeleteSearchAddress(AsBuffer(remove));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // What the delete left (the absent addresses' case: all of it) goes too.
  DeleteSearchAddress(AsBuffer(add));
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const long n = std::atol(argv[i]);
    if (n <= 0 || n > 4000000) {
      std::fprintf(stderr, "usage: vorad_bench_delete_targets [N ...] (1 to 4,000,000)\n");
      return 2;
    }
    sizes.push_back(static_cast<uint32_t>(n));
  }
  if (sizes.empty()) sizes = {10000, 40000, 160000, 640000};
  std::printf("%9s %12s %12s %12s %16s\n", "targets", "listed s", "reversed s", "absent s",
              "listed/s (M)");
  for (uint32_t n : sizes) {
    std::vector<uint32_t> listed(n), reversed(n), absent(n);
    for (uint32_t i = 0; i < n; ++i) {
      listed[i] = 0x0A000001u + i;  // 10.0.0.1 on
      reversed[n - 1 - i] = listed[i];
      absent[i] = 0x14000001u + i;  // 20.0.0.1 on
    }
    const double in_order = TimeDelete(listed, listed);
    const double in_reverse = TimeDelete(listed, reversed);
    const double missing = TimeDelete(listed, absent);
    std::printf("%9u %12.4f %12.4f %12.4f %16.2f\n", n, in_order, in_reverse, missing,
                n / in_order / 1e6);
    std::fflush(stdout);
  }
  return 0;
}
