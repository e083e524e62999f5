// A host for the system tests, built for both platforms on the public interface alone: runs one
// search as its arguments say and prints what the library reports, one line each:
//   progress N
//   device A.B.C.D size S name NAME community COMMUNITY
//   result R
//   search ms N
//   calls after end N       (with a stop or Shutdown: callbacks begun after that call returned)
//   options set at P        (--set-options-at P THREADS RETRIES TIMEOUT: SetOptions from another
//                           thread once the progress has reached P)
// Targets: host:A.B.C.D  net:A.B.C.D/M.M.M.M  discover:A.B.C.D  type:N:A.B.C.D
// --extra-hosts N lists N more hosts after the targets (127.200.0.1, 127.200.0.3, ...), which
// --delete-extra deletes at the first progress record, before their turn comes. --callback-us N
// makes the callback take N microseconds for each device.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host_targets.h"
#include "vorad32.h"

namespace {

bool stop_on_device = false;
bool stopped = false;
bool shutdown_on_device = false;
bool delete_on_device = false;
bool throw_on_device = false;
std::vector<SearchAddress>* given_targets = nullptr;
std::vector<unsigned char>* extra_buffer = nullptr;
bool delete_extra = false;
unsigned long callback_us = 0;  // how long the callback takes for each device
// The end (a stop or Shutdown, from the callback or another thread) comes at this device record.
int end_at_device = 1;
int callback_ms = 0;  // each device record's callback lasts this long
std::atomic<int> devices_seen{0};
std::atomic<bool> search_returned{false};
std::atomic<bool> end_returned{false};
std::atomic<int> calls_after_end{0};
// Options set from another thread once the sweep's progress reaches a percentage.
int set_options_at = -1;
uint32_t set_options[3] = {0, 0, 0};
std::atomic<int> progress_seen{-1};

void VORAD_CALL OnResult(const void* record, int32_t size) {
  if (end_returned) ++calls_after_end;
  const unsigned char* bytes = static_cast<const unsigned char*>(record);
  if (size == AD_PROGRESS_RECORD_SIZE) {
    const int32_t percentage = static_cast<const ProgressRecord*>(record)->Percentage;
    std::printf("progress %d\n", percentage);
    if (percentage > progress_seen) progress_seen = percentage;
    if (delete_extra && extra_buffer) {
      std::printf("deleted extra %u\n",
                  DeleteSearchAddress(host_targets::AsAddressBuffer(*extra_buffer)));
      delete_extra = false;
    }
  } else {
    std::printf("device %u.%u.%u.%u size %d name %s community %s\n", bytes[8], bytes[9], bytes[10],
                bytes[11], size, AD_DEVICE_NAME(record), AD_DEVICE_COMMUNITY(record));
    const bool at_end = ++devices_seen >= end_at_device;
    if (callback_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(callback_us));
    if (callback_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(callback_ms));
    if (stop_on_device && !stopped && at_end) {
      // The host may cancel from inside its callback.
      const int32_t told = StopSearch();
      end_returned = true;
      std::printf("stop %d\n", told);
      stopped = true;
    }
    if (shutdown_on_device && !stopped && at_end) {
      const int32_t told = Shutdown();
      end_returned = true;
      std::printf("shutdown in callback %d\n", told);
      stopped = true;
    }
    if (throw_on_device && !stopped) {
      stopped = true;
      std::fflush(stdout);
      throw std::runtime_error("the host's callback fails");
    }
    if (delete_on_device && !stopped && given_targets) {
      // The targets being swept go away under the sweep.
      const std::vector<unsigned char> buffer = host_targets::AddressBuffer(*given_targets);
      std::printf("deleted %u\n", DeleteSearchAddress(host_targets::AsAddressBuffer(buffer)));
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
  bool null_callback = false, search_twice = false, restart = false, add_again = false;
  int stop_after_ms = -1, shutdown_after_ms = -1;
  std::string log_file;
  std::vector<SearchAddress> targets;
  uint32_t extra_hosts = 0;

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
    } else if (arg == "--shutdown-after-ms") {
      shutdown_after_ms = static_cast<int>(number());
    } else if (arg == "--shutdown-on-device") {
      shutdown_on_device = true;
    } else if (arg == "--end-at-device") {
      end_at_device = static_cast<int>(number());
    } else if (arg == "--callback-ms") {
      callback_ms = static_cast<int>(number());
    } else if (arg == "--set-options-at") {
      set_options_at = static_cast<int>(number());
      for (uint32_t& value : set_options) value = static_cast<uint32_t>(number());
    } else if (arg == "--add-again") {
      add_again = true;
    } else if (arg == "--throw-on-device") {
      throw_on_device = true;
    } else if (arg == "--delete-on-device") {
      delete_on_device = true;
    } else if (arg == "--extra-hosts") {
      extra_hosts = static_cast<uint32_t>(number());
    } else if (arg == "--callback-us") {
      callback_us = number();
    } else if (arg == "--delete-extra") {
      delete_extra = true;
    } else if (arg == "--restart") {
      restart = true;
    } else if (arg == "--log" && i + 1 < argc) {
      log_file = argv[++i];
    } else {
      SearchAddress t;
      const std::string wrong = host_targets::ParseTarget(arg, &t);
      if (!wrong.empty()) return Fail(wrong);
      targets.push_back(t);
    }
  }

  if (!log_file.empty() && StartLogging() != 1) return Fail("cannot start the log");
  if (Startup() != 1) return Fail("Startup failed");
  SetOptions(threads, retries, timeout, 5);

  given_targets = &targets;
  const std::vector<unsigned char> buffer = host_targets::AddressBuffer(targets);
  auto add = [&] {
    std::printf("added %u\n", AddSearchAddress(host_targets::AsAddressBuffer(buffer), nullptr));
  };
  // What is added later is swept first: the extra hosts go in before the targets.
  std::vector<SearchAddress> extra;
  for (uint32_t i = 0; i < extra_hosts; ++i) {
    extra.push_back({0x7FC80001u + 2 * i, 0, AD_TYPE_HOST});
  }
  std::vector<unsigned char> extra_bytes = host_targets::AddressBuffer(extra);
  if (extra_hosts > 0) {
    extra_buffer = &extra_bytes;
    std::printf("added extra %u\n",
                AddSearchAddress(host_targets::AsAddressBuffer(extra_bytes), nullptr));
  }
  add();

  // With --end-at-device, the other thread's stop or Shutdown waits for that device record first.
  const bool end_by_device = end_at_device > 1;
  auto await_device = [end_by_device] {
    while (end_by_device && devices_seen < end_at_device && !search_returned) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  std::thread stopper;
  if (stop_after_ms >= 0) {
    stopper = std::thread([stop_after_ms, await_device] {
      await_device();
      std::this_thread::sleep_for(std::chrono::milliseconds(stop_after_ms));
      const int32_t told = StopSearch();
      end_returned = true;
      std::printf("stop %d\n", told);
      std::fflush(stdout);
    });
  } else if (shutdown_after_ms >= 0) {
    stopper = std::thread([shutdown_after_ms, await_device] {
      await_device();
      std::this_thread::sleep_for(std::chrono::milliseconds(shutdown_after_ms));
      const int32_t told = Shutdown();
      end_returned = true;
      std::printf("shutdown during search %d\n", told);
      std::fflush(stdout);
    });
  } else if (set_options_at >= 0) {
    // The host changes the options under the running search, from a thread of its own.
    stopper = std::thread([] {
      while (progress_seen < set_options_at && !search_returned) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      SetOptions(set_options[0], set_options[1], set_options[2], 5);
      std::printf("options set at %d\n", progress_seen.load());
      std::fflush(stdout);
    });
  }
  const auto started = std::chrono::steady_clock::now();
  std::printf("result %u\n", StartSearch(names, &flags, null_callback ? nullptr : OnResult));
  search_returned = true;
  std::printf("search ms %lld\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count()));
  std::fflush(stdout);
  if (stopper.joinable()) stopper.join();
  if (stop_after_ms >= 0 || shutdown_after_ms >= 0 || stop_on_device || shutdown_on_device) {
    std::printf("calls after end %d\n", calls_after_end.load());
    end_returned = false;
  }
  if (restart) {
    // After a Shutdown under the search, the library starts again and searches as before.
    stopped = shutdown_on_device = false;
    std::printf("startup again %d\n", Startup());
    SetOptions(threads, retries, timeout, 5);
    add();
    std::printf("result %u\n", StartSearch(names, &flags, OnResult));
    std::fflush(stdout);
  }
  if (search_twice) {
    stopped = throw_on_device = false;
    if (add_again) add();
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
