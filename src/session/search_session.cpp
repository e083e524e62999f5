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
  const bool queued = results.Push(std::move(record));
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

bool SearchSession::MayAnswer(uint32_t address) const {
  for (const AddressRange& range : answer_ranges_) {
    if (range.Contains(address)) return true;
  }
  return false;
}

bool SearchSession::WorkWaiting(uint64_t lookups_seen) {
  return Cancelled() || results.Count() > 0 || lookups_ended_ != lookups_seen ||
         window_.HasAnswered() || (mask_.Learning() && mask_.Found()) || work_noted_;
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
