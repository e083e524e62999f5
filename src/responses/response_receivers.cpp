#include "responses/response_receivers.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/byte_order.h"
#include "codec/probe_packets.h"
#include "frame/options.h"
#include "frame/result_records.h"
#include "log/diagnostic_log.h"
#include "responses/name_resolution.h"

namespace vorad {

namespace {

constexpr std::size_t kReceiveBufferSize = 1000;
// Datagrams read for one notification at the most, so that other messages get their turn; what
// is left brings another notification.
constexpr int kDatagramsPerNotification = 1024;
// At the end of the probe pass, the probe sockets are read until they are empty, for this long
// at the most.
constexpr int kPassEndDrainMs = 1000;

// Reads every waiting datagram into `take`, up to kDatagramsPerNotification (*read tells how
// many reads were made); a report that concerns an earlier datagram is consumed without a line.
template <typename Take>
int Drain(platform::Socket& socket, const char* receive_error, Take take, int* read = nullptr) {
  uint8_t data[kReceiveBufferSize];
  // Beyond a few datagrams the reads are a flood's: the notifications that each read would
  // post wait until the run ends, however it ends.
  constexpr int kHoldAfter = 8;
  struct Hold {
    platform::Socket& socket;
    bool held = false;
    ~Hold() {
      if (held) socket.HoldNotifications(false);
    }
  } hold{socket};
  int status = 0;
  int n = 0;
  for (; n < kDatagramsPerNotification; ++n) {
    if (n == kHoldAfter) {
      socket.HoldNotifications(true);
      hold.held = true;
    }
    platform::Socket::Received received;
    const platform::SysResult result = socket.ReceiveFrom(data, sizeof(data), &received);
    if (result.would_block()) break;
    if (result.transient()) continue;
    if (!result.ok()) {
      WriteLog({receive_error, Decimal(result.error), "."});
      status = 1;
      break;
    }
    take(data, received);
  }
  if (read) *read = n;
  return status;
}

// Entries of a probe socket's error queue taken for one notification at the most; what is left
// keeps the socket readable and brings another.
constexpr std::size_t kSendErrorTakes = 16;

// Takes what the error queue holds, before the datagrams: left unread, its entries would take
// the room of answers and keep the socket readable.
void DrainSendErrors(SearchSession& s, platform::Socket& socket) {
  platform::Socket::SendError errors[platform::Socket::kMaxSendErrorsPerTake];
  for (std::size_t take = 0; take < kSendErrorTakes; ++take) {
    std::size_t count = 0;
    if (!socket.TakeSendErrors(errors, platform::Socket::kMaxSendErrorsPerTake, &count).ok() ||
        count == 0) {
      return;
    }
    s.SendErrorsReported(errors, count);
  }
}

// What the system says it dropped on a probe socket before this datagram came: the probes that
// may have lost their answers to it are sent again, or the search notes a loss it cannot rule out.
void WatchDrops(SearchSession& s, uintptr_t socket, const platform::Socket::Received& received) {
  if (!received.counts_drops) return;
  auto watch = std::find_if(
      s.reception.drop_watches.begin(), s.reception.drop_watches.end(),
      [&](const SearchSession::Reception::DropWatch& w) { return w.socket == socket; });
  if (watch == s.reception.drop_watches.end()) {
    // Before the first datagram read, the socket's whole life counts.
    s.reception.drop_watches.push_back({socket, 0, {}});
    watch = s.reception.drop_watches.end() - 1;
  }
  const SearchSession::Clock::time_point arrived =
      received.arrived != SearchSession::Clock::time_point{} ? received.arrived
                                                             : SearchSession::Clock::now();
  if (received.drops != watch->reported) {
    const uint32_t dropped = received.drops - watch->reported;  // the counter wraps
    watch->reported = received.drops;
    s.DatagramsDropped(dropped, watch->since, arrived);
  }
  watch->since = arrived;
}

}  // namespace

void TakeAnswer(SearchSession& s, PendingLookups& lookups, const uint8_t* data, std::size_t size,
                uint32_t net_source) {
  const uint32_t source = NetToHost(net_source);
  // Each try may bring two answers; the bound follows the options as they are now when the host
  // has raised the tries since the probe pass started.
  const uint32_t tries = std::max({s.tries_per_probe.load(), Options().retries.load(), 1u});
  const uint32_t per_probe = tries > 0x7FFFFFFFu ? 0xFFFFFFFFu : 2 * tries;
  switch (s.TakeAnswerFrom(source, per_probe)) {
    case AnswerFilter::Verdict::kForeign:
      ++s.reception.foreign_answers;
      return;
    case AnswerFilter::Verdict::kRepeated:
      return;
    case AnswerFilter::Verdict::kAccepted:
      break;
  }
  if (LoggingActive()) {
    WriteLog(
        {"Receiving UDP response from ", Dotted(source), " with data ", AnswerText(data, size)});
  }
  if (s.resolve_names) {
    ResolveAnswer(s, lookups, net_source);
  } else {
    s.Report(MakeDeviceRecord(net_source, ""));
  }
}

bool TakeMaskReply(SearchSession& s, const uint8_t* data, std::size_t size, uint32_t net_source) {
  const std::optional<MaskReply> reply = ReadMaskReply(data, size);
  // Other ICMP traffic reaches a raw socket too, so a datagram that is no mask reply is passed
  // over without a log line.
  if (!reply) return false;
  const uint32_t source = NetToHost(net_source);
  switch (s.TakeMaskReply({source, reply->identifier, reply->sequence, reply->mask})) {
    case MaskLearning::Verdict::kLearnt:
      WriteLog({"ICMP received from ", Dotted(source), " : mask is "});
      WriteLog({Dotted(reply->mask)});
      return true;
    case MaskLearning::Verdict::kOutOfSequence:
      WriteLog({"Received ICMP response out of sequence."});
      return false;
    case MaskLearning::Verdict::kIgnored:
      break;
  }
  return false;
}

int ReadUdpAnswer(SearchSession* s, PendingLookups& lookups, uintptr_t socket_handle) {
  if (!s || !s->probe_socket.Valid()) return 0;
  // The socket that has a datagram to read: the first one, or that of another sending loop.
  platform::Socket* socket = &s->probe_socket;
  for (platform::Socket& more : s->loop_sockets) {
    if (more.Handle() == socket_handle) socket = &more;
  }
  DrainSendErrors(*s, *socket);
  return Drain(*socket, "AD: UDP receive error. Error = ",
               [&](const uint8_t* data, const platform::Socket::Received& received) {
                 WatchDrops(*s, socket->Handle(), received);
                 TakeAnswer(*s, lookups, data, received.size, received.net_address);
               });
}

bool DrainAtPassEnd(SearchSession* s, PendingLookups& lookups) {
  if (!s || !s->probe_socket.Valid() || !s->reception.accepting_answers) return true;
  const auto until = SearchSession::Clock::now() + std::chrono::milliseconds(kPassEndDrainMs);
  std::vector<platform::Socket*> sockets = {&s->probe_socket};
  for (platform::Socket& more : s->loop_sockets) sockets.push_back(&more);
  for (platform::Socket* socket : sockets) {
    DrainSendErrors(*s, *socket);
    for (;;) {
      int read = 0;
      const int failed = Drain(
          *socket, "AD: UDP receive error. Error = ",
          [&](const uint8_t* data, const platform::Socket::Received& received) {
            WatchDrops(*s, socket->Handle(), received);
            TakeAnswer(*s, lookups, data, received.size, received.net_address);
          },
          &read);
      if (failed || read < kDatagramsPerNotification) break;
      if (SearchSession::Clock::now() >= until) {
        // What is left may hold an answer that came in time.
        s->answer_maybe_lost = true;
        s->unread_at_end = true;
        return false;
      }
    }
  }
  return true;
}

int ReadIcmpReply(SearchSession* s) {
  if (!s || !s->icmp_socket.Valid()) return 0;
  return Drain(s->icmp_socket, "Receive error on ICMP socket. Error = ",
               [&](const uint8_t* data, const platform::Socket::Received& received) {
                 // The verdict is dropped: a reply that was not taken does not stop the drain or
                 // change its result.
                 TakeMaskReply(*s, data, received.size, received.net_address);
               });
}

void LogForeignAnswers(SearchSession& s) {
  if (s.reception.foreign_answers > 0) {
    WriteLog({"Dropped ", Decimal(static_cast<int64_t>(s.reception.foreign_answers)),
              " answers from addresses outside the search."});
    s.reception.foreign_answers = 0;
  }
  uint64_t repeated, sources;
  s.TakeRepeatedAnswers(&repeated, &sources);
  if (repeated > 0) {
    WriteLog({"Dropped ", Decimal(static_cast<int64_t>(repeated)), " repeated answers from ",
              Decimal(static_cast<int64_t>(sources)), sources == 1 ? " address" : " addresses",
              " beyond the records that their probes allow."});
  }
}

}  // namespace vorad
