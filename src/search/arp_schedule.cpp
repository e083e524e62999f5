#include "search/arp_schedule.h"

#include <algorithm>

namespace vorad {

namespace {

uint32_t Burst(uint32_t per_second) {
  // A hundredth of a second's worth: the rate holds over any span longer than that.
  return std::max<uint32_t>(per_second / 100, 1);
}

}  // namespace

ArpSchedule::ArpSchedule(const Settings& settings)
    : settings_(settings),
      rate_(std::max<uint32_t>(settings.requests_per_second, 1),
            Burst(std::max<uint32_t>(settings.requests_per_second, 1))) {
  settings_.tries = std::max<uint32_t>(settings_.tries, 1);
  settings_.asking = std::max<std::size_t>(settings_.asking, 1);
}

bool ArpSchedule::Add(uint32_t address) {
  if (waiting_set_.count(address) || asking_.count(address)) return true;
  if (!HasRoom()) return false;
  waiting_.push_back(address);
  waiting_set_.insert(address);
  return true;
}

void ArpSchedule::Expire(Clock::time_point now) {
  while (!deadlines_.empty() && deadlines_.front().at <= now) {
    const Deadline d = deadlines_.front();
    deadlines_.pop_front();
    const auto asked = asking_.find(d.address);
    if (asked == asking_.end() || asked->second.generation != d.generation) continue;
    if (asked->second.tries < settings_.tries) {
      retries_.push_back(d.address);
    } else {
      asking_.erase(asked);
      settled_.push_back({d.address, false});
    }
  }
  // Retries of addresses that answered meanwhile are dropped.
  while (!retries_.empty() && !asking_.count(retries_.front())) retries_.pop_front();
}

std::optional<uint32_t> ArpSchedule::NextRequest(Clock::time_point now) {
  Expire(now);
  const bool retry = !retries_.empty();
  if (!retry && waiting_.empty()) return std::nullopt;
  if (!rate_.Take(now)) return std::nullopt;
  uint32_t address;
  if (retry) {
    address = retries_.front();
    retries_.pop_front();
  } else {
    address = waiting_.front();
    waiting_.pop_front();
    waiting_set_.erase(address);
  }
  Asked& asked = asking_[address];
  ++asked.tries;
  ++asked.generation;
  deadlines_.push_back(
      {now + std::chrono::milliseconds(settings_.timeout_ms), address, asked.generation});
  return address;
}

void ArpSchedule::NotSent(uint32_t address) {
  const auto asked = asking_.find(address);
  if (asked == asking_.end() || asked->second.tries == 0) return;
  --asked->second.tries;
  ++asked->second.generation;  // its wait no longer runs
  retries_.push_front(address);
}

bool ArpSchedule::Answered(uint32_t address) {
  const auto asked = asking_.find(address);
  if (asked == asking_.end()) return false;
  asking_.erase(asked);
  settled_.push_back({address, true});
  return true;
}

std::optional<ArpSchedule::Outcome> ArpSchedule::NextOutcome(Clock::time_point now) {
  Expire(now);
  if (settled_.empty()) return std::nullopt;
  const Outcome outcome = settled_.front();
  settled_.pop_front();
  return outcome;
}

std::optional<ArpSchedule::Clock::time_point> ArpSchedule::NextEvent(Clock::time_point now) {
  Expire(now);
  if (!settled_.empty()) return now;
  std::optional<Clock::time_point> next;
  if (!retries_.empty() || !waiting_.empty()) next = rate_.NextToken(now);
  // Deadlines of addresses that answered since are dropped first, so that none wakes in vain.
  while (!deadlines_.empty()) {
    const Deadline& d = deadlines_.front();
    const auto asked = asking_.find(d.address);
    if (asked != asking_.end() && asked->second.generation == d.generation) break;
    deadlines_.pop_front();
  }
  if (!deadlines_.empty() && (!next || deadlines_.front().at < *next)) {
    next = deadlines_.front().at;
  }
  return next;
}

}  // namespace vorad
