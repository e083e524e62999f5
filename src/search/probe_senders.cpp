#include "search/probe_senders.h"

#include <algorithm>
#include <new>
#include <utility>

#include "codec/probe_packets.h"
#include "log/diagnostic_log.h"

namespace vorad {

namespace {

using Clock = std::chrono::steady_clock;

// A loop whose socket took no more sends waits this long at most for room before it takes
// another batch.
constexpr uint32_t kWritableWaitMs = 10;
// A send that a report of an earlier datagram failed goes again at once, this often at most.
constexpr uint32_t kSendsPerReportedError = 4;
// A sending loop needs little: a few frames and one datagram.
constexpr std::size_t kLoopStackBytes = 64 * 1024;

}  // namespace

bool TrySender::Send(std::vector<OutgoingTry>& batch, uint16_t identifier,
                     const SearchSession& session, bool* blocked) {
  *blocked = false;
  if (batch.empty()) return true;
  bool writable = false;
  if (!WaitWritable(0, &writable)) return false;
  *blocked = !writable;
  for (OutgoingTry& out : batch) {
    if (*blocked || session.Cancelled()) break;
    out.tried = true;
    out.result = SendOne(out, identifier);
    // A report that the system holds for an earlier datagram (a port or host unreachable) fails
    // one send and is used up by it; another may follow at once. The datagram goes again at once,
    // a few times, so that the reports of other addresses cost this probe nothing.
    for (uint32_t again = 0; again < kSendsPerReportedError && out.result.transient(); ++again) {
      out.result = SendOne(out, identifier);
    }
    out.sent_at = Clock::now();
    if (out.result.ok() && LoggingActive()) {
      WriteLog({probing_ ? "Sending UDP to " : "Sending ICMP to ", Dotted(out.address)});
    }
    if (out.result.would_block()) *blocked = true;
  }
  return true;
}

bool TrySender::WaitWritable(uint32_t timeout_ms, bool* writable) {
  const platform::SysResult result = socket_.WaitWritable(timeout_ms, writable);
  if (result.ok()) return true;
  WriteLog({"Select error on send. Error = ", Decimal(result.error), "."});
  return false;
}

void TrySender::LogFailed(const std::vector<OutgoingTry>& failed) const {
  if (!LoggingActive()) return;
  for (const OutgoingTry& out : failed) {
    WriteLog({probing_ ? "UDP sendto() error. Error = " : "ICMP sendto() error. Error = ",
              Decimal(out.result.error), "."});
  }
}

platform::SysResult TrySender::SendOne(const OutgoingTry& out, uint16_t identifier) {
  if (probing_) {
    return socket_.SendTo(kProbePayload, kProbePayloadSize, out.address, AD_PROBE_PORT);
  }
  const auto request = BuildMaskRequest(identifier, out.sequence, local_address_);
  return socket_.SendTo(request.data(), request.size(), out.address, 0);
}

void SendRefusals::Round(Clock::time_point now, bool taken, bool refused, uint64_t* paused_ms) {
  *paused_ms = 0;
  if (last_taken_ == Clock::time_point{}) last_taken_ = now;
  if (taken) {
    backoff_.Succeeded();
    last_taken_ = now;
  }
  if (!refused) return;
  const Clock::time_point resume = now + std::chrono::milliseconds(backoff_.Refused());
  if (resume <= resume_at_) return;
  const Clock::time_point from = std::max(resume_at_, now);
  *paused_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(resume - from).count());
  resume_at_ = resume;
}

bool SendRefusals::MayWait(Clock::time_point now) {
  if (last_taken_ == Clock::time_point{}) last_taken_ = now;
  return now - last_taken_ < kGiveUp;
}

SendingLoops::SendingLoops(SearchSession& session, uint32_t local_address)
    : session_(session), local_address_(local_address) {}

void SendingLoops::Start() {
  try {
    loops_.reserve(session_.loop_sockets.size());
  } catch (const std::bad_alloc&) {
    return;
  }
  for (platform::Socket& socket : session_.loop_sockets) {
    auto loop = std::unique_ptr<Loop>(new (std::nothrow) Loop(socket, local_address_));
    if (!loop) break;
    Loop* l = loop.get();
    loops_.push_back(std::move(loop));  // room was reserved: it cannot throw
    if (!l->thread.Start([this, l] { Run(*l); }, kLoopStackBytes).ok()) {
      loops_.pop_back();
      break;
    }
  }
}

void SendingLoops::Stop() {
  if (loops_.empty()) return;
  {
    platform::MutexLock lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& loop : loops_) loop->thread.Join();
  loops_.clear();
}

void SendingLoops::Post(std::vector<OutgoingTry>& tries) {
  {
    platform::MutexLock lock(mutex_);
    posted_.insert(posted_.end(), tries.begin(), tries.end());
  }
  tries.clear();
  work_.notify_all();
}

void SendingLoops::Share(std::vector<OutgoingTry>* batch) {
  // An equal part for every sender, the search thread's included, of what waits now.
  const std::size_t takers = loops_.size() + 1;
  const std::size_t share = (posted_.size() + takers - 1) / takers;
  batch->assign(posted_.begin(), posted_.begin() + static_cast<std::ptrdiff_t>(share));
  posted_.erase(posted_.begin(), posted_.begin() + static_cast<std::ptrdiff_t>(share));
}

void SendingLoops::TakeShare(std::vector<OutgoingTry>* batch) {
  platform::MutexLock lock(mutex_);
  Share(batch);
}

void SendingLoops::PauseUntil(Clock::time_point until) {
  platform::MutexLock lock(mutex_);
  paused_until_ = std::max(paused_until_, until);
}

void SendingLoops::TakeSent(std::vector<OutgoingTry>* sent) {
  platform::MutexLock lock(mutex_);
  sent->insert(sent->end(), sent_.begin(), sent_.end());
  sent_.clear();
}

bool SendingLoops::HasSent() {
  platform::MutexLock lock(mutex_);
  return !sent_.empty();
}

void SendingLoops::Run(Loop& loop) {
  try {
    SendShares(loop);
  } catch (...) {
    // No memory for its tries: the search cannot go on, and its thread says so.
    failed_ = true;
  }
  if (!failed_) return;
  try {
    session_.NotifyWork();
  } catch (...) {
    // The search thread sees the failure at its next turn.
  }
}

void SendingLoops::SendShares(Loop& loop) {
  std::vector<OutgoingTry> batch;
  platform::MutexLock lock(mutex_);
  for (;;) {
    work_.wait(lock.Native(),
               [&]() VORAD_NO_THREAD_SAFETY_ANALYSIS { return stopping_ || !posted_.empty(); });
    if (stopping_) return;
    const Clock::time_point now = Clock::now();
    if (now < paused_until_) {
      work_.wait_until(lock.Native(), paused_until_,
                       [&]() VORAD_NO_THREAD_SAFETY_ANALYSIS { return stopping_; });
      continue;
    }
    Share(&batch);
    lock.Unlock();
    bool blocked = false;
    const bool sent = loop.sender.Send(batch, 0, session_, &blocked);
    lock.Lock();
    sent_.insert(sent_.end(), batch.begin(), batch.end());
    lock.Unlock();
    batch.clear();
    session_.NotifyWork();
    bool writable;
    // A full socket rests until it takes a send again, or a short while, before its next share.
    if (!sent || (blocked && !loop.sender.WaitWritable(kWritableWaitMs, &writable))) {
      failed_ = true;
      return;
    }
    lock.Lock();
  }
}

}  // namespace vorad
