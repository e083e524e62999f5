#include "search/probe_window.h"

namespace vorad {

void ProbeWindow::Reset(std::size_t capacity) {
  capacity_ = capacity;
  open_ = 0;
  probes_.clear();
  links_.clear();
  free_.clear();
  by_address_.clear();
  queue_head_ = queue_tail_ = kNone;
  waiting_ = 0;
  heap_.clear();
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
    links_.emplace_back();
  }
  Probe& probe = probes_[index];
  probe = Probe{};
  probe.address = address;
  probe.sequence = sequence;
  probe.on_link = on_link;
  probe.serial = ++serials_;
  links_[index] = Links{};
  by_address_.emplace(address, index);
  ++open_;
  Enqueue(index);
  return index;
}

void ProbeWindow::Close(uint32_t index) {
  End(index, false);
}

void ProbeWindow::CloseAnswered(uint32_t index) {
  End(index, true);
}

void ProbeWindow::CloseAll() {
  for (uint32_t i = 0; i < probes_.size(); ++i) Close(i);
}

void ProbeWindow::End(uint32_t index, bool answered) {
  Probe& probe = probes_[index];
  switch (probe.state) {
    case State::kFree:
      return;
    case State::kWaiting:
      Dequeue(index);
      break;
    case State::kInFlight:
      HeapRemove(index);
      break;
    case State::kSending:
      break;
  }
  if (!answered && (probe.tries > 0 || probe.resends > 0)) last_unanswered_end_ = Clock::now();
  auto [first, last] = by_address_.equal_range(probe.address);
  for (auto it = first; it != last; ++it) {
    if (it->second == index) {
      by_address_.erase(it);
      break;
    }
  }
  probe.state = State::kFree;
  free_.push_back(index);
  --open_;
}

std::optional<uint32_t> ProbeWindow::AnsweredBy(uint32_t address) const {
  auto [first, last] = by_address_.equal_range(address);
  std::optional<uint32_t> chosen;
  for (auto it = first; it != last; ++it) {
    const Probe& probe = probes_[it->second];
    if (probe.tries == 0 && probe.resends == 0 && probe.state != State::kSending) continue;
    if (!chosen) {
      chosen = it->second;
      continue;
    }
    const Probe& best = probes_[*chosen];
    const bool sent = probe.tries > 0, best_sent = best.tries > 0;
    if (sent != best_sent ? sent : probe.serial < best.serial) chosen = it->second;
  }
  return chosen;
}

std::size_t ProbeWindow::InFlightTo(uint32_t address, uint32_t* out, std::size_t most) const {
  std::size_t n = 0;
  auto [first, last] = by_address_.equal_range(address);
  for (auto it = first; it != last && n < most; ++it) {
    if (probes_[it->second].state == State::kInFlight) out[n++] = it->second;
  }
  return n;
}

bool ProbeWindow::TakeToSend(uint32_t* index) {
  if (queue_head_ == kNone) return false;
  *index = queue_head_;
  Dequeue(*index);
  probes_[*index].state = State::kSending;
  return true;
}

void ProbeWindow::Sent(uint32_t index, Clock::time_point at, Clock::time_point deadline) {
  Probe& probe = probes_[index];
  ++probe.tries;
  probe.attempts = 0;
  probe.sent = at;
  probe.deadline = deadline;
  links_[index].order = scheduled_++;
  probe.state = State::kInFlight;
  HeapPush(index);
}

void ProbeWindow::SendAgain(uint32_t index) {
  Enqueue(index);
}

bool ProbeWindow::SendFailed(uint32_t index, uint32_t most) {
  if (++probes_[index].attempts >= most) return false;
  Enqueue(index);
  return true;
}

std::optional<ProbeWindow::Clock::time_point> ProbeWindow::EarliestDeadline() const {
  if (heap_.empty()) return std::nullopt;
  return probes_[heap_.front()].deadline;
}

bool ProbeWindow::NextExpired(Clock::time_point now, uint32_t* index) const {
  if (heap_.empty() || probes_[heap_.front()].deadline > now) return false;
  *index = heap_.front();
  return true;
}

void ProbeWindow::EndTry(uint32_t index) {
  HeapRemove(index);
  Enqueue(index);
}

void ProbeWindow::Resend(uint32_t index) {
  Probe& probe = probes_[index];
  ++probe.resends;
  --probe.tries;  // the send that follows counts it again
  HeapRemove(index);
  Enqueue(index);
}

bool ProbeWindow::ResendDropped(uint32_t address, uint32_t most) {
  // Which of the address's tries the system dropped is not told: the one that went out first of
  // those that may still be sent again.
  auto [first, last] = by_address_.equal_range(address);
  std::optional<uint32_t> chosen;
  for (auto it = first; it != last; ++it) {
    const Probe& probe = probes_[it->second];
    if (probe.state != State::kInFlight || probe.resends >= most) continue;
    if (!chosen || probe.sent < probes_[*chosen].sent) chosen = it->second;
  }
  if (!chosen) return false;
  Resend(*chosen);
  return true;
}

std::size_t ProbeWindow::ResendAfterDrops(Clock::time_point by, uint32_t most, bool* spent) {
  std::size_t resent = 0;
  for (uint32_t i = 0; i < probes_.size(); ++i) {
    const Probe& probe = probes_[i];
    if (probe.state != State::kInFlight || probe.sent > by) continue;
    if (probe.resends >= most) {
      *spent = true;
      continue;
    }
    Resend(i);
    ++resent;
  }
  return resent;
}

void ProbeWindow::Enqueue(uint32_t index) {
  probes_[index].state = State::kWaiting;
  Links& l = links_[index];
  l.prev = queue_tail_;
  l.next = kNone;
  if (queue_tail_ != kNone) {
    links_[queue_tail_].next = index;
  } else {
    queue_head_ = index;
  }
  queue_tail_ = index;
  ++waiting_;
}

void ProbeWindow::Dequeue(uint32_t index) {
  Links& l = links_[index];
  if (l.prev != kNone) {
    links_[l.prev].next = l.next;
  } else {
    queue_head_ = l.next;
  }
  if (l.next != kNone) {
    links_[l.next].prev = l.prev;
  } else {
    queue_tail_ = l.prev;
  }
  l.prev = l.next = kNone;
  --waiting_;
}

bool ProbeWindow::Earlier(uint32_t a, uint32_t b) const {
  const Clock::time_point at = probes_[a].deadline, bt = probes_[b].deadline;
  return at != bt ? at < bt : links_[a].order < links_[b].order;
}

void ProbeWindow::HeapPlace(std::size_t at, uint32_t index) {
  heap_[at] = index;
  links_[index].heap = static_cast<uint32_t>(at);
}

void ProbeWindow::HeapPush(uint32_t index) {
  heap_.push_back(index);
  links_[index].heap = static_cast<uint32_t>(heap_.size() - 1);
  HeapUp(heap_.size() - 1);
}

void ProbeWindow::HeapRemove(uint32_t index) {
  const std::size_t at = links_[index].heap;
  links_[index].heap = kNone;
  const uint32_t last = heap_.back();
  heap_.pop_back();
  if (at == heap_.size()) return;
  HeapPlace(at, last);
  HeapUp(at);
  HeapDown(links_[last].heap);
}

void ProbeWindow::HeapUp(std::size_t at) {
  const uint32_t index = heap_[at];
  while (at > 0) {
    const std::size_t parent = (at - 1) / 2;
    if (!Earlier(index, heap_[parent])) break;
    HeapPlace(at, heap_[parent]);
    at = parent;
  }
  HeapPlace(at, index);
}

void ProbeWindow::HeapDown(std::size_t at) {
  const uint32_t index = heap_[at];
  const std::size_t size = heap_.size();
  for (;;) {
    std::size_t child = 2 * at + 1;
    if (child >= size) break;
    if (child + 1 < size && Earlier(heap_[child + 1], heap_[child])) ++child;
    if (!Earlier(heap_[child], index)) break;
    HeapPlace(at, heap_[child]);
    at = child;
  }
  HeapPlace(at, index);
}

}  // namespace vorad
