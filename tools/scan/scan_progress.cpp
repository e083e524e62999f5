#include "scan_progress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vorad::scan {

namespace {

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof(text), s < 100 ? "%.1f s" : "%.0f s", s);
  return text;
}

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

double WaveSeconds(const Effort& effort) {
  return static_cast<double>(effort.retries) * effort.timeout_ms / 1000.0;
}

uint64_t Waves(uint64_t addresses, uint32_t threads) {
  return threads == 0 ? 0 : (addresses + threads - 1) / threads;
}

}  // namespace

double WindowSeconds(uint64_t addresses, const Effort& effort) {
  return static_cast<double>(Waves(addresses, effort.threads)) * WaveSeconds(effort);
}

double MaskSweepSeconds(const Workload& work, const Effort& effort) {
  double seconds = 0;
  for (uint64_t addresses : work.mask_sweeps) seconds += WindowSeconds(addresses, effort);
  return seconds;
}

namespace {

uint32_t EnvironmentSetting(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  uint64_t n = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9' || n > 10000000) return fallback;
    n = n * 10 + static_cast<uint64_t>(*c - '0');
  }
  return n == 0 || n > 10000000 ? fallback : static_cast<uint32_t>(n);
}

}  // namespace

void ClassifyWorkload(Workload* work, const std::vector<std::vector<SearchAddress>>& targets,
                      const LinkView& view) {
  work->on_link = work->beyond = 0;
  for (const std::vector<SearchAddress>& list : targets) {
    for (const SearchAddress& t : list) {
      const uint32_t mask = t.Type == AD_TYPE_HOST ? 0xFFFFFFFFu : t.Mask;
      const uint64_t count = ProbedCount(t);
      const uint32_t network = t.Address & mask;
      if (count == 0 || network >> 24 == 127) continue;
      const std::vector<AddressRange> probed = ProbedAddresses(t);
      // A network routed to loopback holds its first and its last address; a network that only
      // holds the host's own address among others does not.
      if (view.is_local && !probed.empty() && view.is_local(probed.front().first) &&
          view.is_local(probed.back().last)) {
        continue;
      }
      bool own = false, on_link = false;
      for (const LinkView::Network& n : view.networks) {
        // A target within an attached network lies on its link; one that holds the network is
        // counted on the link for the network's share.
        if ((network & n.mask) == (n.address & n.mask) && mask >= n.mask) {
          own = own || (count == 1 && network == n.address);
          on_link = true;
        }
      }
      if (own) continue;
      (on_link ? work->on_link : work->beyond) += count;
    }
  }
  work->arp = view.arp;
  work->link_budget = std::max<uint32_t>(view.link_budget, 8);
  work->arp_rate = std::min<uint32_t>(EnvironmentSetting("VORAD32_ARP_RATE", 5000), 5000);
  work->router_budget = EnvironmentSetting("VORAD32_ROUTER_BUDGET", 500);
  work->max_rate = EnvironmentSetting("VORAD32_MAX_RATE", 0);
}

double SweepSeconds(const Workload& work, const Effort& effort) {
  const uint64_t total = work.SweepAddresses();
  const uint64_t paced = std::min(total, work.on_link + work.beyond);
  const double wave = WaveSeconds(effort);
  const auto capped = [&](double per_second) {
    return work.max_rate > 0 ? std::min(per_second, static_cast<double>(work.max_rate))
                             : per_second;
  };
  double seconds = WindowSeconds(total - paced, effort);
  if (work.beyond > 0) {
    // A tenth of the budget at once, the rest spread over 3 s.
    const double burst = std::max(1.0, work.router_budget / 10.0);
    const double rate = capped(std::max(1.0, (work.router_budget - burst) / 3.0));
    const double n = static_cast<double>(work.beyond);
    seconds += std::max(WindowSeconds(work.beyond, effort), std::max(0.0, n - burst) / rate + wave);
  }
  if (work.on_link > 0) {
    const double n = static_cast<double>(work.on_link);
    const double paced_seconds = work.arp ? n * effort.retries / capped(work.arp_rate) + 2 * wave
                                          : n / capped(work.link_budget / 3.5) + wave;
    const double window =
        work.arp ? WindowSeconds(std::min<uint64_t>(work.on_link, effort.threads), effort)
                 : WindowSeconds(work.on_link, effort);
    seconds += std::max(window, paced_seconds);
  }
  return seconds;
}

double WorstCaseSeconds(const Workload& work, const Effort& effort) {
  return MaskSweepSeconds(work, effort) + SweepSeconds(work, effort);
}

std::string WorstCaseText(const Workload& work, const Effort& effort, bool names) {
  std::string text = "up to " + Seconds(WorstCaseSeconds(work, effort)) + ": " +
                     Count(work.addresses, "address", "addresses");
  if (work.learnt_networks > 0) {
    text += " and " + Count(work.learnt_networks, "network", "networks") +
            (work.learnt_networks == 1 ? " whose mask is learnt, counted as a /24"
                                       : " whose masks are learnt, counted as /24s");
  }
  text += ", " + std::to_string(effort.threads) + " at once, " +
          Count(effort.retries, "try", "tries") + " of " + std::to_string(effort.timeout_ms) +
          " ms";
  if (!work.mask_sweeps.empty()) {
    uint64_t requests = 0;
    for (uint64_t n : work.mask_sweeps) requests += n;
    // A sweep ends at the first reply; without one it asks every address of its range.
    text += std::string("; learning ") + (work.mask_sweeps.size() == 1 ? "the mask" : "the masks") +
            " first takes up to " + Seconds(MaskSweepSeconds(work, effort)) + " of it (" +
            Count(requests, "request", "requests") + ")";
  }
  if (work.learnt_networks > 0) text += ", and a mask wider than /24 takes longer";
  if (names) text += "; then the name lookups";
  return text;
}

void Progress::Record(int percentage) {
  percentage = std::clamp(percentage, 0, 100);
  if (percentage == 100) {
    sweep_done_ = true;
    overall_ = 100;
    return;
  }
  // A figure below the last one starts the name wait.
  if (!sweep_done_ && percentage < last_) sweep_done_ = true;
  last_ = percentage;
  int overall;
  if (sweep_done_) {
    overall = sweep_share_ + percentage * (100 - sweep_share_) / 100;
  } else {
    sweep_ = percentage;
    overall = percentage * sweep_share_ / 100;
  }
  overall_ = std::max(overall_, std::min(overall, 99));
}

uint64_t AddressesStarted(uint64_t total, const Progress& progress, uint64_t devices) {
  if (progress.SweepDone()) return total;
  // The library reports p % just before it starts the address that makes p % of them started.
  const uint64_t share = (static_cast<uint64_t>(progress.SweepPercentage()) * total + 99) / 100;
  const uint64_t started = progress.Started() ? share + 1 : 0;
  return std::min(total, std::max(started, devices));
}

double RemainingSeconds(const Workload& work, const Effort& effort, const SearchState& state) {
  if (state.sweep_done) {
    const int p = state.name_percentage;
    if (p >= 100) return 0;
    if (p < 2 || state.name_elapsed < 0.5) return -1;
    return state.name_elapsed * (100 - p) / p;
  }
  const double window = SweepSeconds(work, effort);
  if (state.sweep_elapsed < 0) {
    // Still in the set-up or the mask sweeps: all of the window is to come.
    return std::max(window, MaskSweepSeconds(work, effort) + window - state.elapsed);
  }
  if (work.learnt_networks > 0) {
    // The learnt networks' sizes are unknown here, but the library's figure counts them: in the
    // window the share started grows evenly, and the last address started waits out its tries.
    const int p = state.sweep_percentage;
    if (p < 2 || state.sweep_elapsed < 0.5) return -1;
    return state.sweep_elapsed * (100 - p) / p + WaveSeconds(effort);
  }
  const double by_clock = window - state.sweep_elapsed;
  // Paced addresses keep their own schedule: only the clock tells.
  if (work.on_link + work.beyond > 0) return std::max(0.0, by_clock);
  // The address started last starts, in the worst case's schedule, with wave
  // floor((started - 1) / threads); the sweep cannot be behind that, nor behind the clock.
  const double by_started =
      state.started == 0 || effort.threads == 0
          ? window
          : window -
                static_cast<double>((state.started - 1) / effort.threads) * WaveSeconds(effort);
  return std::max(0.0, std::min(by_clock, by_started));
}

std::string BarLine(int overall, int devices, double elapsed, double left, int columns) {
  constexpr std::size_t kWidestBar = 20, kNarrowestBar = 5;
  const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
  char figure[8];
  std::snprintf(figure, sizeof(figure), "%3d%%", overall);
  const std::string found = Count(static_cast<uint64_t>(devices), "device", "devices");
  const std::string time = Seconds(elapsed);
  const std::string eta = left < 0 ? "" : "ETA " + Seconds(left);
  auto join = [](std::initializer_list<std::string> parts) {
    std::string text;
    for (const std::string& p : parts) {
      if (!p.empty()) text += (text.empty() ? "" : "  ") + p;
    }
    return text;
  };
  // From the fullest to the barest: a bar as wide as the room leaves, then none.
  const std::string texts[] = {join({figure, found, time, eta}), join({figure, found, eta}),
                               join({figure, eta}), figure};
  for (const std::string& text : texts) {
    if (text.size() + 4 + kNarrowestBar > room) continue;
    const std::size_t width = std::min(kWidestBar, room - text.size() - 4);
    std::string bar = "[";
    for (std::size_t i = 0; i < width; ++i) {
      bar += i < static_cast<std::size_t>(overall) * width / 100 ? '#' : '.';
    }
    return bar + "]  " + text;
  }
  for (const std::string& text : texts) {
    if (text.size() <= room) return text;
  }
  return std::string(figure).substr(0, room);
}

uint64_t AddressesStartedAtLeast(uint64_t total, const Progress& progress, uint64_t devices,
                                 uint64_t window) {
  const uint64_t started = AddressesStarted(total, progress, devices);
  return progress.Started() ? std::max(started, std::min(total, window)) : started;
}

}  // namespace vorad::scan
