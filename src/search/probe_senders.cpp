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
constexpr uint32_t kSendsPerReportedError = 16;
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

std::size_t SendingLoops::Idle() {
  platform::MutexLock lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(loops_.begin(), loops_.end(), [](const auto& l) { return !l->busy; }));
}

bool SendingLoops::Hand(std::vector<OutgoingTry>& batch) {
  {
    platform::MutexLock lock(mutex_);
    auto idle = std::find_if(loops_.begin(), loops_.end(), [](const auto& l) { return !l->busy; });
    if (idle == loops_.end()) return false;
    (*idle)->busy = true;
    (*idle)->handed.swap(batch);
  }
  work_.notify_all();
  return true;
}

void SendingLoops::TakeSent(std::vector<OutgoingTry>* sent) {
  platform::MutexLock lock(mutex_);
  for (auto& loop : loops_) {
    sent->insert(sent->end(), loop->sent.begin(), loop->sent.end());
    loop->sent.clear();
  }
}

bool SendingLoops::HasSent() {
  platform::MutexLock lock(mutex_);
  return std::any_of(loops_.begin(), loops_.end(), [](const auto& l) { return !l->sent.empty(); });
}

void SendingLoops::Run(Loop& loop) {
  try {
    SendBatches(loop);
  } catch (...) {
    // No memory for its outcomes: the search cannot go on, and its thread says so.
    failed_ = true;
  }
  if (failed_) session_.NotifyWork();
}

void SendingLoops::SendBatches(Loop& loop) {
  std::vector<OutgoingTry> batch;
  for (;;) {
    {
      platform::MutexLock lock(mutex_);
      work_.wait(lock.Native(), [&]() VORAD_NO_THREAD_SAFETY_ANALYSIS {
        return stopping_ || !loop.handed.empty();
      });
      if (stopping_) return;
      batch.swap(loop.handed);
    }
    bool blocked = false;
    const bool sent = loop.sender.Send(batch, 0, session_, &blocked);
    {
      platform::MutexLock lock(mutex_);
      // Reserved while the lock is not held: the outcomes are appended without a new buffer.
      loop.sent.insert(loop.sent.end(), batch.begin(), batch.end());
    }
    batch.clear();
    session_.NotifyWork();
    if (!sent) {
      failed_ = true;
      return;
    }
    // A full socket rests until it takes a send again, or a short while, before its next batch.
    bool writable;
    if (blocked && !loop.sender.WaitWritable(kWritableWaitMs, &writable)) {
      failed_ = true;
      return;
    }
    platform::MutexLock lock(mutex_);
    loop.busy = false;
  }
}

}  // namespace vorad
