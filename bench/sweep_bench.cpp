// The sweep of a /22 of loopback addresses of which 16 answer (through vorad-printer-sim), with
// 64 probes at once, 100 ms timeout and one send each. Prints the wall time beside the design
// bound (the silent addresses / 64, rounded up, x 100 ms), their ratio, CPU time per probe and
// peak memory. Run it through tests/system/netns-run as root, so that nothing leaves the machine.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vorad32.h"

namespace {

constexpr uint32_t kNetwork = 0x7F460000;  // 127.70.0.0
constexpr uint32_t kMask = 0xFFFFFC00;     // /22: 1022 probed addresses
constexpr int kAnswering = 16;
constexpr uint32_t kThreads = 64, kTimeoutMs = 100, kRetries = 1;

std::atomic<int> devices{0};

void VORAD_CALL OnResult(const void*, int32_t size) {
  if (size != AD_PROGRESS_RECORD_SIZE) ++devices;
}

double CpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
  pid_t sim = fork();
  if (sim == 0) {
    // Answering addresses spread over the network: 127.70.0.10, 127.70.0.74, ...
    std::string args[kAnswering * 2];
    const char* argv[kAnswering * 2 + 3] = {VORAD_PRINTER_SIM};
    for (int i = 0; i < kAnswering; ++i) {
      uint32_t a = kNetwork + 10 + 64 * static_cast<uint32_t>(i);
      args[2 * i] = "--answer";
      args[2 * i + 1] = std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
                        std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
      argv[1 + 2 * i] = args[2 * i].c_str();
      argv[2 + 2 * i] = args[2 * i + 1].c_str();
    }
    freopen("/dev/null", "w", stdout);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  usleep(300000);

  if (Startup() != 1) return 1;
  SetOptions(kThreads, kRetries, kTimeoutMs, 0);
  unsigned char buffer[AD_SEARCH_ADDRESS_BUFFER_SIZE(1)];
  const uint32_t one = 1;
  const SearchAddress target = {kNetwork, kMask, AD_TYPE_SUBNET};
  std::memcpy(buffer, &one, 4);
  std::memcpy(buffer + 4, &target, sizeof(target));
  AddSearchAddress(reinterpret_cast<const SearchAddressBuffer*>(buffer), nullptr);

  const SearchFlags flags = {0, 0};
  const double cpu_before = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const uint16_t result = StartSearch(0, &flags, OnResult);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu_before;
  Shutdown();
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);

  const int probes = 1022, silent = probes - kAnswering;
  const double bound = ((silent + kThreads - 1) / kThreads) * kTimeoutMs / 1000.0;
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("result %u, devices %d of %d\n", result, devices.load(), kAnswering);
  std::printf("wall time      %.3f s\n", wall);
  std::printf("design bound   %.3f s (%d silent / %u, rounded up, x %u ms)\n", bound, silent,
              kThreads, kTimeoutMs);
  std::printf("ratio          %.3f (goal: under 1.10)\n", wall / bound);
  std::printf("cpu per probe  %.1f us\n", cpu / probes * 1e6);
  std::printf("peak memory    %.1f MB (goal: under 16 MB)\n", usage.ru_maxrss / 1024.0);
  return result == 0 && devices == kAnswering ? 0 : 1;
}
