/*
 * Empties the search's sockets when a notification comes and turns each datagram into progress of
 * the search. ReadUdpAnswer and ReadIcmpReply pick the socket and pass Drain a callback, which
 * leads to TakeAnswer or TakeMaskReply. A UDP answer must come from an address of the search
 * before it marks a probe and yields a record or a name lookup; a mask reply is judged by the
 * session. Answers from elsewhere are only counted, until LogForeignAnswers writes the total.
 */
#include "responses/response_receivers.h"

#include "base/byte_order.h"
#include "codec/probe_packets.h"
#include "frame/result_records.h"
#include "log/diagnostic_log.h"
#include "responses/name_resolution.h"

namespace vorad {

namespace {

// A longer datagram is cut, not refused: one of 1500 bytes reaches the callback with a size of
// 1000.
constexpr std::size_t kReceiveBufferSize = 1000;
// Datagrams read for one notification at the most, so that other messages get their turn; what
// is left brings another notification.
constexpr int kDatagramsPerNotification = 256;

// Reads every waiting datagram into `take`; a report that concerns an earlier datagram is
// consumed without a line.
template <typename Take>
int Drain(platform::Socket& socket, const char* receive_error, Take take) {
  uint8_t data[kReceiveBufferSize];
  for (int i = 0; i < kDatagramsPerNotification; ++i) {
    platform::Socket::Received received;
    const platform::SysResult result = socket.ReceiveFrom(data, sizeof(data), &received);
    // An empty queue is the normal end of the loop, not an error.
    if (result.would_block()) return 0;
    // Such a report still uses up one of the 256 turns, so a run of them cannot hold the thread
    // here.
    if (result.transient()) continue;
    if (!result.ok()) {
      WriteLog({receive_error, Decimal(result.error), "."});
      return 1;
    }
    take(data, received);
  }
  return 0;
}

}  // namespace

void TakeAnswer(SearchSession& s, PendingLookups& lookups, const uint8_t* data, std::size_t size,
                uint32_t net_source) {
  const uint32_t source = NetToHost(net_source);
  // The check takes the address in host order, while the records and lookups below take the
  // network-order value.
  if (!s.MayAnswer(source)) {
    ++s.foreign_answers;
    return;
  }
  // Repeated answers are not filtered here: each one goes on to a record or to the lookup of its
  // address.
  s.MarkAnswered(source);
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
  // If no further socket has this handle, the first one is read.
  for (platform::Socket& more : s->more_probe_sockets) {
    if (more.Handle() == socket_handle) socket = &more;
  }
  return Drain(*socket, "AD: UDP receive error. Error = ",
               [&](const uint8_t* data, const platform::Socket::Received& received) {
                 TakeAnswer(*s, lookups, data, received.size, received.net_address);
               });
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
  if (s.foreign_answers == 0) return;
  WriteLog({"Dropped ", Decimal(static_cast<int64_t>(s.foreign_answers)),
            " answers from addresses outside the search."});
  // The count starts afresh, so the next sweep logs only its own.
  s.foreign_answers = 0;
}

}  // namespace vorad
