#include "responses/response_receivers.h"

#include <cstring>

#include "frame/result_queue.h"
#include "frame/result_records.h"
#include "log/diagnostic_log.h"
#include "platform/sockets.h"
#include "platform/system.h"
#include "responses/name_resolution.h"
#include "codec/probe_packets.h"
#include "search/range_sweep.h"
#include "search/search_resources.h"

namespace vorad {

namespace {

constexpr std::size_t kReceiveBufferSize = 1000;

enum class Read { kDatagram, kNothing, kError };

// Reads one datagram of at most kReceiveBufferSize bytes. A notification can outlive its
// datagram (or its socket), so the reader never blocks waiting for one.
Read ReadDatagram(platform::Socket& socket, const char* select_error, const char* receive_error,
                  void* data, platform::Socket::Received* received) {
  bool error = false;
  if (!socket.Readable(&error)) {
    if (!error) return Read::kNothing;
    WriteLog({select_error, Decimal(platform::LastError()), "."});
    return Read::kError;
  }
  if (!socket.ReceiveFrom(data, kReceiveBufferSize, received)) {
    WriteLog({receive_error, Decimal(platform::LastError()), "."});
    return Read::kError;
  }
  return Read::kDatagram;
}

}  // namespace

int ReadUdpAnswer() {
  std::lock_guard<std::mutex> access(SearchAccessMutex());
  SearchResources* search = SearchForHandlers();
  if (!search || !search->probe_socket.Valid()) return 0;
  char data[kReceiveBufferSize + 1];  // room for the zero that ends the logged text
  platform::Socket::Received received;
  Read read = ReadDatagram(search->probe_socket, "AD: UDP select error. Error = ",
                           "AD: UDP receive error. Error = ", data, &received);
  if (read != Read::kDatagram) return read == Read::kError ? 1 : 0;
  const uint32_t source = platform::NetToHost(received.net_address);
  {
    // An address that no slot holds wakes no worker: its slot, if any, went to another address.
    std::lock_guard<std::mutex> lock(search->slot_table_mutex);
    if (auto slot = FindSlotByAddress(*search, source)) search->slots[*slot]->response.Set();
  }
  data[received.size] = '\0';
  WriteLog({"Receiving UDP response from ", Dotted(source), " with data ", data});
  if (ResolveNames) return StartReverseLookup(received.net_address) ? 0 : 1;
  Results().Push(MakeDeviceRecord(received.net_address, ""));
  return 0;
}

int ReadIcmpReply() {
  std::lock_guard<std::mutex> access(SearchAccessMutex());
  SearchResources* search = SearchForHandlers();
  if (!search || !search->icmp_socket.Valid()) return 0;
  uint8_t data[kReceiveBufferSize];
  platform::Socket::Received received;
  Read read = ReadDatagram(search->icmp_socket, "ICMP select error. Error = ",
                           "Receive error on ICMP socket. Error = ", data, &received);
  if (read != Read::kDatagram) return read == Read::kError ? 1 : 0;
  std::optional<MaskReply> reply = ReadMaskReply(data, received.size);
  if (!reply || search->mask_reply.IsSet()) return 0;

  const uint32_t source = platform::NetToHost(received.net_address);
  std::lock_guard<std::mutex> lock(search->slot_table_mutex);
  if (search->slots.empty()) return 0;
  // Every slot of one sweep carries the same identifier, so an unknown source is compared with
  // the first slot's.
  const std::size_t slot = FindSlotByAddress(*search, source).value_or(0);
  if (reply->identifier == search->slots[slot]->icmp_identifier) {
    WriteLog({"ICMP received from ", Dotted(source), " : mask is "});
    WriteLog({Dotted(reply->mask)});
    search->mask_reply.Set();
    LearnedMask = reply->mask;
  } else {
    WriteLog({"Received ICMP response out of sequence."});
  }
  return 0;
}

}  // namespace vorad
