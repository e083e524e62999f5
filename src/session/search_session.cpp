#include "session/search_session.h"

#include <algorithm>
#include <utility>

namespace vorad {

SearchSession::SearchSession(uint32_t number_, bool resolve_names_, ResultCallback callback_)
    : number(number_), resolve_names(resolve_names_), callback(callback_) {}

void SearchSession::Inbox::Clear() {
  answered.clear();
  unreachable.clear();
  dropped.clear();
  drops = false;
  drops_since = drops_arrived = {};
  mask_found = false;
}

void SearchSession::Cancel() {
  cancelled_.store(true, std::memory_order_release);
  delivery_gate.Close();
  Locked locked(*this);
  wake_.notify_all();
}

void SearchSession::Stop() {
  // Set before the cancel, so that a thread that sees Cancelled() also sees stopped.
  stopped = true;
  Cancel();
}

bool SearchSession::Report(DeviceRecordBytes record) {
  bool full = false;
  const bool queued = results.Push(std::move(record), &full);
  if (full) queue_full = true;
  if (!queued) lost_device = true;
  {
    // Taken after the push: a search thread that found the queue empty is already waiting.
    Locked locked(*this);
  }
  wake_.notify_all();
  return queued;
}

void SearchSession::LookupEnded() {
  {
    Locked locked(*this);
    ++lookups_ended_;
  }
  wake_.notify_all();
}

uint64_t SearchSession::LookupsEnded() {
  Locked locked(*this);
  return lookups_ended_;
}

void SearchSession::Wake() {
  wake_.notify_all();
}

MaskLearning::Verdict SearchSession::TakeMaskReply(const MaskLearning::Reply& reply) {
  Locked locked(*this);
  const MaskLearning::Verdict verdict = mask_.Take(reply);
  // Every request of the sweep has its answer now.
  if (verdict == MaskLearning::Verdict::kLearnt) {
    inbox_.mask_found = inbox_open_;
    Wake();
  }
  return verdict;
}

AnswerFilter::Verdict SearchSession::TakeAnswerFrom(uint32_t address, uint32_t per_probe) {
  Locked locked(*this);
  const AnswerFilter::Verdict verdict = filter_.Take(address, per_probe);
  if (verdict == AnswerFilter::Verdict::kAccepted && address != 0 && inbox_open_ &&
      inbox_.answered.size() < inbox_most_) {
    inbox_.answered.push_back(address);
    Wake();
  }
  return verdict;
}

void SearchSession::TakeRepeatedAnswers(uint64_t* answers, uint64_t* sources) {
  Locked locked(*this);
  *answers = filter_.RepeatedAnswers();
  *sources = filter_.RepeatedSources();
  filter_.ForgetRepeats();
}

bool SearchSession::WasProbed(uint32_t address) {
  Locked locked(*this);
  return filter_.WasProbed(address);
}

void SearchSession::DatagramsDropped(uint32_t count, Clock::time_point since,
                                     Clock::time_point arrived) {
  datagrams_dropped += count;
  Locked locked(*this);
  if (!inbox_open_) {
    // No probe is in flight: only one that ended unanswered after `since` may have lost its
    // answer.
    if (last_unanswered_end_ >= since) answer_maybe_lost = true;
    return;
  }
  if (!inbox_.drops) {
    inbox_.drops = true;
    inbox_.drops_since = since;
    inbox_.drops_arrived = arrived;
  } else {
    inbox_.drops_since = std::min(inbox_.drops_since, since);
    inbox_.drops_arrived = std::max(inbox_.drops_arrived, arrived);
  }
  Wake();
}

void SearchSession::SendErrorsReported(const platform::Socket::SendError* errors,
                                       std::size_t count) {
  using Verdict = platform::Socket::SendError::Verdict;
  Locked locked(*this);
  bool posted = false;
  for (std::size_t i = 0; i < count; ++i) {
    const platform::Socket::SendError& e = errors[i];
    if (e.address == 0) continue;
    if (e.verdict == Verdict::kHostUnreachable) {
      if (inbox_open_ && inbox_.unreachable.size() < inbox_most_) {
        inbox_.unreachable.push_back(e.address);
        posted = true;
      }
    } else if (e.verdict == Verdict::kDropped) {
      ++datagrams_reported_dropped;
      if (inbox_open_ && inbox_.dropped.size() < inbox_most_) {
        inbox_.dropped.push_back(e.address);
        posted = true;
      } else if (filter_.WasProbed(e.address)) {
        // No probe of it can be sent again: its answer may never have come.
        answer_maybe_lost = true;
      }
    }
  }
  if (posted) Wake();
}

void SearchSession::OpenInbox(std::size_t most) {
  Locked locked(*this);
  inbox_.Clear();
  inbox_open_ = true;
  inbox_most_ = most;
}

void SearchSession::TakeInbox(Inbox* taken) {
  taken->Clear();
  Locked locked(*this);
  std::swap(inbox_, *taken);
}

void SearchSession::CloseInbox(Clock::time_point last_unanswered_end) {
  Locked locked(*this);
  inbox_open_ = false;
  last_unanswered_end_ = last_unanswered_end;
  if (inbox_.drops && last_unanswered_end >= inbox_.drops_since) answer_maybe_lost = true;
  for (uint32_t address : inbox_.dropped) {
    if (filter_.WasProbed(address)) answer_maybe_lost = true;
  }
  inbox_.Clear();
}

bool SearchSession::WorkWaiting(const uint64_t* lookups_seen) {
  return Cancelled() || results.Count() > 0 || (lookups_seen && lookups_ended_ != *lookups_seen) ||
         !inbox_.Empty() || work_noted_;
}

void SearchSession::NotifyWork() {
  Locked locked(*this);
  work_noted_ = true;
  Wake();
}

void SearchSession::WaitForWork(const Clock::time_point* deadline, const uint64_t* lookups_seen) {
  Locked locked(*this);
  std::unique_lock<platform::Mutex>& lock = locked.lock_.Native();
  if (deadline) {
    wake_.wait_until(lock, *deadline,
                     [&]() VORAD_NO_THREAD_SAFETY_ANALYSIS { return WorkWaiting(lookups_seen); });
  } else {
    wake_.wait(lock, [&]() VORAD_NO_THREAD_SAFETY_ANALYSIS { return WorkWaiting(lookups_seen); });
  }
  work_noted_ = false;
}

}  // namespace vorad
