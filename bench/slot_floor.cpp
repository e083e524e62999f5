// The least that a sweep with one thread per probe slot costs on this machine: the slots' threads
// alone, with the library's own threads, sockets and events, and none of the search's
// bookkeeping (no records, no percentages, no answers, no session lock). The program starts one
// thread per slot, one after another, as a sweep does; each thread takes the next address, waits
// for the socket to take a send, sends the probe to UDP port 9200 and waits the timeout on its
// own event, for each try, until no address is left. bench/scaling runs it beside the search with
// the same arguments as the test host (--threads, --timeout, --retries, and one net: or host:
// target), and reads the same lines: "progress 0" when the sweep starts and "result 0" when the
// last thread has ended.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "codec/probe_packets.h"
#include "host_targets.h"
#include "platform/event.h"
#include "platform/sockets.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "vorad32.h"

namespace {

constexpr std::size_t kSlotStackBytes = 64 * 1024;

int Usage() {
  std::fprintf(stderr,
               "usage: vorad_bench_slot_floor --threads N --timeout MS --retries N "
               "(net:A.B.C.D/M.M.M.M | host:A.B.C.D)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorad;
  unsigned long threads = 0, timeout_ms = 0, retries = 0;
  uint32_t first = 0, count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto number = [&](unsigned long* value) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      *value = std::strtoul(argv[++i], &end, 10);
      return end && *end == '\0';
    };
    if (arg == "--threads") {
      if (!number(&threads)) return Usage();
    } else if (arg == "--timeout") {
      if (!number(&timeout_ms)) return Usage();
    } else if (arg == "--retries") {
      if (!number(&retries)) return Usage();
    } else {
      SearchAddress target;
      if (!host_targets::ParseTarget(arg, &target).empty()) return Usage();
      if (target.Type == AD_TYPE_HOST) {
        first = target.Address;
        count = 1;
      } else if (target.Type == AD_TYPE_SUBNET && ~target.Mask >= 2) {
        first = (target.Address & target.Mask) + 1;  // the network's hosts, as a sweep probes them
        count = ~target.Mask - 1;
      } else {
        return Usage();
      }
    }
  }
  if (threads == 0 || retries == 0 || count == 0) return Usage();
  if (!platform::StartSocketLibrary()) {
    std::fprintf(stderr, "vorad_bench_slot_floor: no sockets\n");
    return 1;
  }
  platform::SysResult opened;
  platform::Socket socket = platform::Socket::OpenUdp(&opened);
  if (!socket.Valid()) {
    std::fprintf(stderr, "vorad_bench_slot_floor: no UDP socket (error %u)\n",
                 static_cast<unsigned>(opened.error));
    return 1;
  }

  std::atomic<uint32_t> next{0};
  std::atomic<uint32_t> failed_sends{0};
  auto slot = [&](platform::Event* response) {
    for (uint32_t offset; (offset = next.fetch_add(1)) < count;) {
      for (unsigned long attempt = 0; attempt < retries; ++attempt) {
        bool writable = false;
        socket.WaitWritable(100, &writable);
        if (!socket.SendTo(kProbePayload, kProbePayloadSize, first + offset, AD_PROBE_PORT).ok()) {
          ++failed_sends;
        }
        response->WaitFor(static_cast<uint32_t>(timeout_ms));
      }
    }
  };

  const std::size_t slots = threads < count ? threads : count;
  std::vector<std::unique_ptr<platform::Event>> events;
  std::vector<std::unique_ptr<platform::Thread>> workers;
  std::printf("progress 0\n");
  std::fflush(stdout);
  for (std::size_t i = 0; i < slots; ++i) {
    events.push_back(std::make_unique<platform::Event>());
    workers.push_back(std::make_unique<platform::Thread>());
    platform::Event* response = events.back().get();
    if (!workers.back()->Start([&slot, response] { slot(response); }, kSlotStackBytes).ok()) {
      std::fprintf(stderr, "vorad_bench_slot_floor: thread %zu did not start\n", i);
      workers.pop_back();
      break;
    }
  }
  for (auto& worker : workers) worker->Join();
  std::printf("result 0\n");
  if (failed_sends) std::printf("failed sends %u\n", failed_sends.load());
  std::fflush(stdout);
  platform::CleanupSocketLibrary();
  return 0;
}
