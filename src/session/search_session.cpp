#include "session/search_session.h"

namespace vorad {

SearchSession::SearchSession(uint32_t number_, bool resolve_names_, ResultCallback callback_)
    : number(number_), resolve_names(resolve_names_), callback(callback_) {}

void SearchSession::Cancel() {
  cancelled_.store(true, std::memory_order_release);
  delivery_gate.Close();
  Locked locked(*this);
  wake_.notify_all();
  send_work_.notify_all();
}

void SearchSession::Stop() {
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

void SearchSession::MarkAnswered(uint32_t address) {
  if (address == 0) return;
  bool ended;
  {
    Locked locked(*this);
    ended = window_.MarkAnswered(address);
  }
  if (ended) wake_.notify_all();
}

MaskLearning::Verdict SearchSession::TakeMaskReply(const MaskLearning::Reply& reply) {
  MaskLearning::Verdict verdict;
  {
    Locked locked(*this);
    verdict = mask_.Take(reply);
  }
  // Every request of the sweep has its answer now.
  if (verdict == MaskLearning::Verdict::kLearnt) wake_.notify_all();
  return verdict;
}

AnswerFilter::Verdict SearchSession::TakeAnswerFrom(uint32_t address, uint32_t per_probe) {
  AnswerFilter::Verdict verdict;
  bool ended = false;
  {
    Locked locked(*this);
    verdict = filter_.Take(address, per_probe);
    // 0.0.0.0 is never a probe's address, whatever a sweep went through.
    if (verdict == AnswerFilter::Verdict::kAccepted && address != 0) {
      ended = window_.MarkAnswered(address);
    }
  }
  if (ended) wake_.notify_all();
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

void SearchSession::DatagramsDropped(uint32_t count, ProbeWindow::Clock::time_point since,
                                     ProbeWindow::Clock::time_point arrived) {
  datagrams_dropped += count;
  Locked locked(*this);
  bool spent = false;
  const std::size_t resent = window_.ResendAfterDrops(arrived, kResendsAfterDrops, &spent);
  // A probe that ended unanswered after `since` may have lost its answer for good; so may one
  // that has had all its resends.
  if (spent || window_.LastUnansweredEnd() >= since) answer_maybe_lost = true;
  if (resent > 0) {
    NotifyWork();
    WakeSenders();
  }
}

void SearchSession::SendErrorsReported(const platform::Socket::SendError* errors,
                                       std::size_t count) {
  using Verdict = platform::Socket::SendError::Verdict;
  Locked locked(*this);
  bool cut = false, resent = false;
  for (std::size_t i = 0; i < count; ++i) {
    const platform::Socket::SendError& e = errors[i];
    if (e.address == 0) continue;
    if (e.verdict == Verdict::kHostUnreachable) {
      cut = window_.MarkUnreachable(e.address) || cut;
    } else if (e.verdict == Verdict::kDropped) {
      ++datagrams_reported_dropped;
      if (window_.ResendDropped(e.address, kResendsAfterDrops)) {
        resent = true;
      } else if (filter_.WasProbed(e.address)) {
        // Its probe has ended, or may be sent again no more: its answer may never have come.
        answer_maybe_lost = true;
      }
    }
  }
  if (cut || resent) NotifyWork();
  if (resent) WakeSenders();
}

bool SearchSession::WorkWaiting(uint64_t lookups_seen) {
  return Cancelled() || results.Count() > 0 || lookups_ended_ != lookups_seen ||
         window_.HasAnswered() || window_.HasCut() || (mask_.Learning() && mask_.Found()) ||
         work_noted_;
}

void SearchSession::NotifyWork() {
  work_noted_ = true;
  wake_.notify_all();
}

void SearchSession::StartSenders() {
  Locked locked(*this);
  senders_stopped_ = false;
}

void SearchSession::StopSenders() {
  {
    Locked locked(*this);
    senders_stopped_ = true;
  }
  send_work_.notify_all();
}

bool SearchSession::WaitToSend(Locked& locked) {
  send_work_.wait(locked.lock_.Native(), [&]() VORAD_NO_THREAD_SAFETY_ANALYSIS {
    return senders_stopped_ || Cancelled() || window_.HasSending();
  });
  return !senders_stopped_ && !Cancelled();
}

void SearchSession::PauseSending(Locked& locked, ProbeWindow::Clock::time_point until) {
  send_work_.wait_until(locked.lock_.Native(), until, [&]() VORAD_NO_THREAD_SAFETY_ANALYSIS {
    return senders_stopped_ || Cancelled();
  });
}

void SearchSession::WaitForWork(Locked& locked, const ProbeWindow::Clock::time_point* deadline,
                                uint64_t lookups_seen) {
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
