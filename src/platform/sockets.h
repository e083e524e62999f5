// IPv4 datagram sockets: the UDP probe socket and the raw ICMP socket.
#ifndef VORAD_PLATFORM_SOCKETS_H
#define VORAD_PLATFORM_SOCKETS_H

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/result.h"

namespace vorad::platform {

class Socket {
 public:
  // A UDP socket, not bound; invalid when it cannot be made (the reason in *result). Reports of
  // unreachable ports for earlier datagrams are turned off where the system allows it, so that
  // one silent address never disturbs the probes of others. Where the system counts the
  // datagrams it drops on a socket (a full receive buffer), each received one carries the count.
  static Socket OpenUdp(SysResult* result);
  // A raw IPv4 socket for ICMP; invalid when the system refuses it (no right to raw sockets).
  // Received datagrams carry their IPv4 header.
  static Socket OpenIcmp(SysResult* result);

  Socket() = default;
  Socket(Socket&& other) noexcept
      : handle_(other.handle_),
        counts_drops_(other.counts_drops_),
        notify_message_(other.notify_message_) {
    other.handle_ = kInvalid;
  }
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
      counts_drops_ = other.counts_drops_;
      notify_message_ = other.notify_message_;
      other.handle_ = kInvalid;
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { Close(); }

  bool Valid() const { return handle_ != kInvalid; }
  // What socket notifications carry as wparam.
  uintptr_t Handle() const { return static_cast<uintptr_t>(handle_); }

  // Asks for room for at least `bytes` of received datagrams, beyond the system's usual limit
  // where the process may; the system may grant less.
  SysResult SetReceiveBuffer(std::size_t bytes);
  // Posts `message` to the message window, wparam the socket and lparam the read event, whenever
  // the socket has a datagram to read.
  SysResult NotifyReadsTo(uint32_t message);
  // Holds the notifications while a long run of reads goes on, where the system would post one
  // for every read that leaves a datagram behind (Windows); released, they are posted again, at
  // once when a datagram waits. Elsewhere nothing changes.
  void HoldNotifications(bool hold);
  // Waits at most `timeout_ms` until the socket can send; *writable tells whether it can.
  SysResult WaitWritable(uint32_t timeout_ms, bool* writable);
  // Asks for room for at least `bytes` of datagrams waiting to go out (such as those that wait on
  // link-layer resolution), beyond the system's usual limit where the process may.
  SysResult SetSendBuffer(std::size_t bytes);
  // Sends to the host-order address and port. kWouldBlock when the system has no room for it now
  // (a full send buffer, no buffers, a full neighbour table), kTransient when a report that
  // concerns an earlier datagram failed this send (it was not sent).
  SysResult SendTo(const void* data, std::size_t size, uint32_t address, uint16_t port);

  struct Received {
    std::size_t size = 0;      // bytes in the buffer
    bool truncated = false;    // the datagram was longer than the buffer
    uint32_t net_address = 0;  // the source; its bytes in memory are in network order
    // Where the system tells: how many datagrams it had dropped on the socket, since it was
    // opened, when this one arrived (a counter that wraps), and when that was.
    bool counts_drops = false;
    uint32_t drops = 0;
    std::chrono::steady_clock::time_point arrived{};  // the epoch when unknown
  };
  // Receives one datagram without waiting: kWouldBlock when none is waiting, kTransient for a
  // report that concerns an earlier datagram and not this read.
  SysResult ReceiveFrom(void* buffer, std::size_t capacity, Received* received);

  // Also ends the socket's notifications.
  void Close();

  // Asks the system to report why sent datagrams were dropped, in the socket's error queue, and
  // to refuse a send outright (kTransient, ENOBUFS) when it cannot take it, such as when the
  // neighbour table is full. Linux only; elsewhere it fails and nothing changes. Once on, the
  // queue must be drained with TakeSendErrors, or its entries take the room of answers; and a
  // report also fails the next send or receive once (kTransient: that datagram is not sent) unless
  // the queue was drained first. The socket polls as readable (an error) while the queue holds
  // entries.
  SysResult ReportSendErrors();
  struct SendError {
    enum class Verdict : uint8_t {
      kHostUnreachable,  // no one holds the address: its link-layer address was not resolved,
                         // or a router said the host is unreachable
      kPortUnreachable,  // the host took the datagram and has no service at the port
      kDropped,          // the system itself dropped it (no buffers, too long for the link)
      kOther,            // another report from the network (a network unreachable, ...)
    };
    uint32_t address = 0;  // the dropped datagram's destination, host order
    Verdict verdict = Verdict::kOther;
    uint32_t error = 0;  // the system's error number
  };
  // Takes at most `capacity` (and at most kMaxSendErrorsPerTake) entries of the error queue
  // without waiting; *count how many. Ok with none where the system has no such queue.
  static constexpr std::size_t kMaxSendErrorsPerTake = 256;
  SysResult TakeSendErrors(SendError* errors, std::size_t capacity, std::size_t* count);

 private:
  static constexpr intptr_t kInvalid = -1;
  explicit Socket(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kInvalid;
  bool counts_drops_ = false;  // received datagrams carry the system's drop counter
  uint32_t notify_message_ = 0;
};

// How many loops are worth sending side by side, each on a socket of its own: one where a send
// costs little, a few where each costs a trip through the system's socket service (Windows
// Sockets under Wine).
std::size_t SendingLoopCount();

// The local host's IPv4 address (host order): the address of the machine's own host name when
// it resolves to one that is not loopback; else, where the system can list its interfaces, the
// address of the first interface that is up and not loopback; else the name's address, loopback
// or not. False when none can be had.
bool LocalHostAddress(uint32_t* address);

}  // namespace vorad::platform

#endif
