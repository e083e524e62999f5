#include "session/probe_window.h"

#include <algorithm>
#include <functional>

namespace vorad {

void ProbeWindow::Reset(std::size_t capacity) {
  capacity_ = capacity;
  in_flight_ = 0;
  probes_.clear();
  free_.clear();
  by_address_.clear();
  deadlines_.clear();
  answered_.clear();
  cut_.clear();
  sending_.clear();
  sending_head_ = 0;
  last_unanswered_end_ = {};
}

uint32_t ProbeWindow::Open(uint32_t address, uint16_t sequence, bool on_link) {
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    index = static_cast<uint32_t>(probes_.size());
    probes_.emplace_back();
  }
  Probe& probe = probes_[index];
  const uint32_t generation = probe.generation + 1;
  probe = Probe{};
  probe.address = address;
  probe.sequence = sequence;
  probe.on_link = on_link;
  probe.open = true;
  probe.generation = generation;
  probe.opened = opened_++;
  by_address_.emplace(address, index);
  ++in_flight_;
  QueueSending(index);
  return index;
}

void ProbeWindow::Close(uint32_t index) {
  Probe& probe = probes_[index];
  if (!probe.open) return;
  if (!probe.answered && (probe.tries > 0 || probe.resends > 0)) {
    last_unanswered_end_ = Clock::now();
  }
  auto [first, last] = by_address_.equal_range(probe.address);
  for (auto it = first; it != last; ++it) {
    if (it->second == index) {
      by_address_.erase(it);
      break;
    }
  }
  probe.open = false;
  probe.sending = false;
  ++probe.generation;  // its deadline, and a place in the send queue, no longer count
  free_.push_back(index);
  --in_flight_;
  if (in_flight_ == 0) {
    deadlines_.clear();
    answered_.clear();
    cut_.clear();
    sending_.clear();
    sending_head_ = 0;
  }
}

void ProbeWindow::CloseAll() {
  for (uint32_t i = 0; i < probes_.size(); ++i) Close(i);
}

bool ProbeWindow::MarkAnswered(uint32_t address) {
  auto [first, last] = by_address_.equal_range(address);
  uint32_t chosen = 0;
  bool found = false;
  for (auto it = first; it != last; ++it) {
    const Probe& probe = probes_[it->second];
    if (probe.answered || (probe.tries == 0 && probe.resends == 0 && !probe.in_send)) continue;
    // A probe whose try has gone out comes before one whose first try is still on its way.
    if (!found || (probe.tries > 0 && probes_[chosen].tries == 0) ||
        ((probe.tries > 0) == (probes_[chosen].tries > 0) &&
         probe.opened < probes_[chosen].opened)) {
      chosen = it->second;
      found = true;
    }
  }
  if (!found) return false;
  probes_[chosen].answered = true;
  answered_.push_back(chosen);
  return true;
}

bool ProbeWindow::TakeAnswered(uint32_t* index) {
  while (!answered_.empty()) {
    *index = answered_.back();
    answered_.pop_back();
    // The answered flag stays set here, so the caller must close the probe. Entries whose probe
    // was closed meanwhile are skipped.
    if (probes_[*index].open && probes_[*index].answered) return true;
  }
  return false;
}

bool ProbeWindow::MarkUnreachable(uint32_t address) {
  bool any = false;
  auto [first, last] = by_address_.equal_range(address);
  for (auto it = first; it != last; ++it) {
    Probe& probe = probes_[it->second];
    if (probe.answered || probe.cut || probe.sending || probe.in_send || probe.tries == 0) continue;
    probe.cut = true;
    cut_.push_back(it->second);
    any = true;
  }
  return any;
}

bool ProbeWindow::TakeCut(uint32_t* index) {
  while (!cut_.empty()) {
    *index = cut_.back();
    cut_.pop_back();
    Probe& probe = probes_[*index];
    if (!probe.open || !probe.cut) continue;
    probe.cut = false;
    if (probe.answered) continue;
    return true;
  }
  return false;
}

void ProbeWindow::EndCutTry(uint32_t index) {
  ++probes_[index].generation;
}

bool ProbeWindow::ResendDropped(uint32_t address, uint32_t most) {
  auto [first, last] = by_address_.equal_range(address);
  for (auto it = first; it != last; ++it) {
    Probe& probe = probes_[it->second];
    if (probe.answered || probe.sending || probe.in_send || probe.tries == 0) continue;
    if (probe.resends >= most) return false;
    ++probe.resends;
    --probe.tries;       // the send that follows counts it again
    ++probe.generation;  // the try's deadline no longer counts
    probe.cut = false;
    QueueSending(it->second);
    return true;
  }
  return false;
}

void ProbeWindow::QueueSending(uint32_t index) {
  Probe& probe = probes_[index];
  if (probe.sending) return;
  probe.sending = true;
  if (sending_head_ == sending_.size()) {
    sending_.clear();
    sending_head_ = 0;
  } else if (sending_head_ > 1024 && sending_head_ * 2 > sending_.size()) {
    // Where the queue never runs dry (several loops sending), what was taken goes.
    sending_.erase(sending_.begin(), sending_.begin() + static_cast<std::ptrdiff_t>(sending_head_));
    sending_head_ = 0;
  }
  sending_.push_back(index);
}

bool ProbeWindow::TakeSending(uint32_t* index) {
  while (sending_head_ < sending_.size()) {
    const uint32_t next = sending_[sending_head_++];
    Probe& probe = probes_[next];
    // Taking a probe clears its sending flag, so an index that stands in the queue twice is sent
    // once.
    if (!probe.open || !probe.sending) continue;
    probe.sending = false;
    probe.in_send = true;
    *index = next;
    return true;
  }
  return false;
}

void ProbeWindow::Schedule(uint32_t index, Clock::time_point deadline) {
  probes_[index].sent = Clock::now();
  DropStaleDeadlines();
  deadlines_.push_back({deadline, scheduled_++, index, probes_[index].generation});
  std::push_heap(deadlines_.begin(), deadlines_.end(), std::greater<Deadline>());
}

std::size_t ProbeWindow::ResendAfterDrops(Clock::time_point by, uint32_t most, bool* spent) {
  std::size_t resent = 0;
  for (uint32_t i = 0; i < probes_.size(); ++i) {
    Probe& probe = probes_[i];
    if (!probe.open || probe.answered || probe.sending || probe.in_send || probe.tries == 0 ||
        probe.sent > by) {
      continue;
    }
    if (probe.resends >= most) {
      *spent = true;
      continue;
    }
    ++probe.resends;
    --probe.tries;       // the send that follows counts it again
    ++probe.generation;  // the try's deadline no longer counts
    QueueSending(i);
    ++resent;
  }
  return resent;
}

std::optional<ProbeWindow::Clock::time_point> ProbeWindow::EarliestDeadline() {
  while (!deadlines_.empty()) {
    const Deadline& top = deadlines_.front();
    const Probe& probe = probes_[top.index];
    if (probe.open && probe.generation == top.generation) return top.at;
    std::pop_heap(deadlines_.begin(), deadlines_.end(), std::greater<Deadline>());
    deadlines_.pop_back();
  }
  return std::nullopt;
}

bool ProbeWindow::TakeExpired(Clock::time_point now, uint32_t* index) {
  const std::optional<Clock::time_point> earliest = EarliestDeadline();
  // A deadline equal to now has expired. EarliestDeadline has already dropped stale entries, so
  // the front of the heap is live.
  if (!earliest || *earliest > now) return false;
  *index = deadlines_.front().index;
  std::pop_heap(deadlines_.begin(), deadlines_.end(), std::greater<Deadline>());
  deadlines_.pop_back();
  // The try has ended; a new one gets a new generation when it is scheduled.
  ++probes_[*index].generation;
  return true;
}

void ProbeWindow::DropStaleDeadlines() {
  // Tries that ended early (answered probes) leave their deadlines behind; they are dropped
  // once they outnumber the live ones, so that the heap stays within twice the window.
  if (deadlines_.size() < 64 || deadlines_.size() < 2 * in_flight_) return;
  // With 50 probes in flight, 99 deadlines are left alone and 100 start this pass.
  deadlines_.erase(std::remove_if(deadlines_.begin(), deadlines_.end(),
                                  [&](const Deadline& d) {
                                    const Probe& probe = probes_[d.index];
                                    return !probe.open || probe.generation != d.generation;
                                  }),
                   deadlines_.end());
  // Removing entries from the middle breaks the heap order, so it is rebuilt.
  std::make_heap(deadlines_.begin(), deadlines_.end(), std::greater<Deadline>());
}

}  // namespace vorad
