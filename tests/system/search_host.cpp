// A host for the system tests, built for both platforms on the public interface alone: runs one
// search as its arguments say and prints what the library reports, one line each:
//   progress N
//   device A.B.C.D size S name NAME community COMMUNITY
//   result R
// Targets: host:A.B.C.D  net:A.B.C.D/M.M.M.M  discover:A.B.C.D  type:N:A.B.C.D
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vorad32.h"

namespace {

bool stop_on_device = false;
bool stopped = false;

bool ParseAddress(const std::string& text, uint32_t* address) {
  unsigned a, b, c, d;
  char end;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) != 4 || a > 255 || b > 255 ||
      c > 255 || d > 255) {
    return false;
  }
  *address = a << 24 | b << 16 | c << 8 | d;
  return true;
}

void VORAD_CALL OnResult(const void* record, int32_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(record);
  if (size == AD_PROGRESS_RECORD_SIZE) {
    std::printf("progress %d\n", static_cast<const ProgressRecord*>(record)->Percentage);
  } else {
    std::printf("device %u.%u.%u.%u size %d name %s community %s\n", bytes[8], bytes[9], bytes[10],
                bytes[11], size, AD_DEVICE_NAME(record), AD_DEVICE_COMMUNITY(record));
    if (stop_on_device && !stopped) {
      // The host may cancel from inside its callback.
      std::printf("stop %d\n", StopSearch());
      stopped = true;
    }
  }
  std::fflush(stdout);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "search_host: %s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t threads = 64, timeout = 100, retries = 1;
  int32_t names = 0;
  SearchFlags flags = {0, 0};
  bool null_callback = false, search_twice = false;
  int stop_after_ms = -1;
  std::string log_file;
  std::vector<SearchAddress> targets;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto number = [&] { return i + 1 < argc ? std::strtoul(argv[++i], nullptr, 10) : 0ul; };
    if (arg == "--threads") {
      threads = static_cast<uint32_t>(number());
    } else if (arg == "--timeout") {
      timeout = static_cast<uint32_t>(number());
    } else if (arg == "--retries") {
      retries = static_cast<uint32_t>(number());
    } else if (arg == "--names") {
      names = 1;
    } else if (arg == "--host-masks") {
      flags.ProbeHostMasks = 1;
    } else if (arg == "--local") {
      flags.LocalNetwork = 1;
    } else if (arg == "--null-callback") {
      null_callback = true;
    } else if (arg == "--search-twice") {
      search_twice = true;
    } else if (arg == "--stop-on-device") {
      stop_on_device = true;
    } else if (arg == "--stop-after-ms") {
      stop_after_ms = static_cast<int>(number());
    } else if (arg == "--log" && i + 1 < argc) {
      log_file = argv[++i];
    } else {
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
        std::size_t slash = rest.find('/');
        if (slash == std::string::npos || !ParseAddress(rest.substr(slash + 1), &t.Mask)) {
          return Fail("bad network " + arg);
        }
        rest = rest.substr(0, slash);
      } else if (arg.rfind("type:", 0) == 0) {
        char* end = nullptr;
        t.Type = static_cast<uint32_t>(std::strtoul(arg.c_str() + 5, &end, 10));
        rest = end && *end == ':' ? end + 1 : "";
      } else {
        return Fail("unknown argument " + arg);
      }
      if (!ParseAddress(rest, &t.Address)) return Fail("bad address " + arg);
      targets.push_back(t);
    }
  }

  if (!log_file.empty() && StartLogging() != 1) return Fail("cannot start the log");
  if (Startup() != 1) return Fail("Startup failed");
  SetOptions(threads, retries, timeout, 5);

  std::vector<unsigned char> buffer(AD_SEARCH_ADDRESS_BUFFER_SIZE(targets.size()));
  const uint32_t count = static_cast<uint32_t>(targets.size());
  std::memcpy(buffer.data(), &count, 4);
  if (count) std::memcpy(buffer.data() + 4, targets.data(), 12 * targets.size());
  std::printf(
      "added %u\n",
      AddSearchAddress(reinterpret_cast<const SearchAddressBuffer*>(buffer.data()), nullptr));

  std::thread stopper;
  if (stop_after_ms >= 0) {
    stopper = std::thread([stop_after_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(stop_after_ms));
      std::printf("stop %d\n", StopSearch());
      std::fflush(stdout);
    });
  }
  std::printf("result %u\n", StartSearch(names, &flags, null_callback ? nullptr : OnResult));
  std::fflush(stdout);
  if (stopper.joinable()) stopper.join();
  if (search_twice) {
    std::printf("second search\n");
    std::printf("result %u\n", StartSearch(names, &flags, OnResult));
  }
  std::printf("stop after search %d\n", StopSearch());
  std::printf("shutdown %d\n", Shutdown());
  if (!log_file.empty()) {
    std::ifstream log(log_file, std::ios::binary);
    for (std::string line; std::getline(log, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::printf("log %s\n", line.c_str());
    }
  }
  return 0;
}
