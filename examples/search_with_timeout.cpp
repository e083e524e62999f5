// search_with_timeout: a VORAD32 host in C++. The search runs on a thread of its own; the main
// thread stops it with StopSearch once the time limit has passed. Names are looked up unless -n
// is given, as in vorad-scan (-R asks for them; the last one given counts).
//
//   search_with_timeout [-n | -R] [-l LEVEL] [-t SECONDS] TARGET...
//
// TARGET: a.b.c.d (a host) or a.b.c.d/len (a network).
//
// Exit status: 0 the search ran to its end or was stopped at the time limit, 1 it failed, 2 bad
// usage or a refused target, 3 the library could not start.
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "vorad32.h"

namespace {

struct StartupError : std::runtime_error {
  StartupError() : std::runtime_error("the library could not start") {}
};

// The library is started for the lifetime of one object and shut down on every way out of its
// scope, an exception included.
class Library {
 public:
  Library() {
    if (Startup() != 1) throw StartupError();
  }
  ~Library() { Shutdown(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

// A decimal number of at most `max`, without sign or leading zero, at the front of `text`.
std::optional<std::uint32_t> TakeNumber(std::string_view& text, std::uint32_t max) {
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  auto [next, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || value > max || (text[0] == '0' && next - text.data() > 1)) {
    return std::nullopt;
  }
  text.remove_prefix(static_cast<std::size_t>(next - text.data()));
  return value;
}

std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t max) {
  std::optional<std::uint32_t> value = TakeNumber(text, max);
  return text.empty() ? value : std::nullopt;
}

// a.b.c.d is a host, a.b.c.d/len a network; nothing may come before, between or after.
std::optional<SearchAddress> ParseTarget(std::string_view text) {
  SearchAddress target{};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (text.empty() || text[0] != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::optional<std::uint32_t> octet = TakeNumber(text, 255);
    if (!octet) return std::nullopt;
    target.Address = target.Address << 8 | *octet;
  }
  target.Type = AD_TYPE_HOST;
  target.Mask = 0xFFFFFFFFu;
  if (!text.empty() && text[0] == '/') {
    text.remove_prefix(1);
    std::optional<std::uint32_t> length = TakeNumber(text, 32);
    if (!length) return std::nullopt;
    target.Type = AD_TYPE_SUBNET;
    target.Mask = *length == 0 ? 0 : 0xFFFFFFFFu << (32 - *length);
  }
  if (!text.empty()) return std::nullopt;
  return target;
}

int Usage() {
  std::fprintf(stderr,
               "usage: search_with_timeout [-n | -R] [-l LEVEL] [-t SECONDS] a.b.c.d[/len]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::int32_t names = 1;
  std::uint32_t level = 1;
  std::chrono::seconds limit(10);
  std::vector<SearchAddress> targets;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::uint32_t> number;
    if (arg == "-n") {
      names = 0;
    } else if (arg == "-R") {
      names = 1;
    } else if (arg == "-l" && i + 1 < argc && (number = ParseNumber(argv[i + 1], 0xFFFFFFFFu))) {
      level = *number;
      ++i;
    } else if (arg == "-t" && i + 1 < argc && (number = ParseNumber(argv[i + 1], 86400))) {
      limit = std::chrono::seconds(*number);
      ++i;
    } else if (std::optional<SearchAddress> target = ParseTarget(arg)) {
      targets.push_back(*target);
    } else {
      return Usage();
    }
  }
  if (targets.empty()) return Usage();

  // The buffer is a count followed by the byte-packed entries: copied in, never cast onto.
  std::vector<unsigned char> buffer(AD_SEARCH_ADDRESS_BUFFER_SIZE(targets.size()));
  auto count = static_cast<std::uint32_t>(targets.size());
  std::memcpy(buffer.data(), &count, sizeof count);
  std::memcpy(buffer.data() + 4, targets.data(), targets.size() * sizeof(SearchAddress));

  try {
    Library library;
    SettingsRecord settings{};
    settings.Command = AD_APPLY_LEVEL;
    settings.SearchLevel = level;
    std::uint16_t size = sizeof settings;
    AdvancedSettings(&settings, &settings, &size);
    const auto* list = reinterpret_cast<const SearchAddressBuffer*>(buffer.data());
    // A lambda without captures is a callback too, once VORAD_CALL after its parameters gives it
    // the interface's calling convention (__stdcall on Windows, which MinGW's g++ requires).
    auto echo = [](const void*, std::int32_t) VORAD_CALL {};
    if (std::uint16_t status = AddSearchAddress(list, echo); status != 0) {
      std::fprintf(stderr, "search_with_timeout: a target was refused (status %u)\n", status);
      return 2;
    }

    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::uint16_t result = 1;
    // Every record of the search, on the search thread. Nothing here may throw into the library.
    ResultCallback print = [](const void* record, std::int32_t size) VORAD_CALL {
      if (size == AD_PROGRESS_RECORD_SIZE) return;
      const auto* bytes = static_cast<const unsigned char*>(record);
      const char* name = bytes[12] ? "(no name)" : bytes[13] ? AD_DEVICE_NAME(record) : "-";
      std::printf("%u.%u.%u.%u  %s  %s\n", bytes[8], bytes[9], bytes[10], bytes[11], name,
                  AD_DEVICE_COMMUNITY(record));
      std::fflush(stdout);
    };
    std::thread search([&] {
      SearchFlags flags{0, 0};
      std::uint16_t status = StartSearch(names, &flags, print);
      std::lock_guard<std::mutex> lock(mutex);
      result = status;
      done = true;
      ended.notify_one();
    });

    bool stopped = false;
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (!ended.wait_for(lock, limit, [&] { return done; })) {
        // StopSearch reaches only a search that has begun: ask until the search has ended.
        do {
          stopped = StopSearch() != 0 || stopped;
        } while (!ended.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; }));
      }
    }
    search.join();
    if (stopped) {
      std::fprintf(stderr, "search_with_timeout: stopped after %lld s\n",
                   static_cast<long long>(limit.count()));
    }
    if (result != 0) {
      std::fprintf(stderr, "search_with_timeout: the search failed (see the diagnostic log)\n");
      return 1;
    }
    return 0;
  } catch (const StartupError& error) {
    std::fprintf(stderr, "search_with_timeout: %s\n", error.what());
    return 3;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "search_with_timeout: %s\n", error.what());
    return 1;
  }
}
