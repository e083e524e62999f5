#include "scan_progress.h"

#include <algorithm>
#include <cstdio>

namespace vorad::scan {

namespace {

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof(text), s < 100 ? "%.1f s" : "%.0f s", s);
  return text;
}

}  // namespace

double WorstCaseSeconds(uint64_t addresses, const Effort& effort) {
  if (effort.threads == 0) return 0;
  const uint64_t rounds = (addresses + effort.threads - 1) / effort.threads;
  return static_cast<double>(rounds) * effort.retries * effort.timeout_ms / 1000.0;
}

std::string WorstCaseText(uint64_t addresses, int learnt_networks, const Effort& effort,
                          bool names) {
  std::string text = "up to " + Seconds(WorstCaseSeconds(addresses, effort)) + ": " +
                     std::to_string(addresses) + " address" + (addresses == 1 ? "" : "es") + ", " +
                     std::to_string(effort.threads) + " at once, " +
                     std::to_string(effort.retries) + (effort.retries == 1 ? " try" : " tries") +
                     " of " + std::to_string(effort.timeout_ms) + " ms";
  if (learnt_networks > 0) {
    // Mask learning runs before the sweep; without an answer the network is a /24.
    text +=
        std::string(learnt_networks == 1 ? "; first the mask of " : "; first the masks of ") +
        std::to_string(learnt_networks) + (learnt_networks == 1 ? " network is" : " networks are") +
        (learnt_networks == 1 ? " learnt, then it is swept: up to "
                              : " learnt, then each is swept: up to ") +
        Seconds(WorstCaseSeconds(254, effort)) + (learnt_networks == 1 ? " more" : " more each") +
        " as the fallback /24, longer for a wider mask";
  }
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

double RemainingSeconds(int overall, double elapsed, double worst_case) {
  if (overall >= 100) return 0;
  const double left_at_worst = std::max(0.0, worst_case - elapsed);
  if (overall < 2 || elapsed < 0.5) return worst_case > 0 ? left_at_worst : -1;
  const double linear = elapsed * (100 - overall) / overall;
  return worst_case > 0 ? std::min(linear, left_at_worst) : linear;
}

uint64_t AddressesStarted(uint64_t total, const Progress& progress, uint64_t devices) {
  if (progress.SweepDone()) return total;
  // The library reports p % just before it starts the address that makes p % of them started.
  const uint64_t share = (static_cast<uint64_t>(progress.SweepPercentage()) * total + 99) / 100;
  const uint64_t started = progress.Started() ? share + 1 : 0;
  return std::min(total, std::max(started, devices));
}

}  // namespace vorad::scan
