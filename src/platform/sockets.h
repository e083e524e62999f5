// IPv4 datagram sockets: the UDP probe socket and the raw ICMP socket.
#ifndef VORAD_PLATFORM_SOCKETS_H
#define VORAD_PLATFORM_SOCKETS_H

#include <cstddef>
#include <cstdint>

#include "platform/byte_order.h"

namespace vorad::platform {

class Socket {
 public:
  // A UDP socket, not bound; invalid when it cannot be made.
  static Socket OpenUdp();
  // A raw IPv4 socket for ICMP; invalid when the system refuses it (no right to raw sockets).
  // Received datagrams carry their IPv4 header.
  static Socket OpenIcmp();

  Socket() = default;
  Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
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

  // Posts `message` to the message window, wparam the socket and lparam the read event, whenever
  // the socket has a datagram to read.
  bool NotifyReadsTo(uint32_t message);
  // Waits, with no time limit, until the socket can send. False on error.
  bool WaitWritable();
  // Whether a datagram can be read now, without waiting. False also on error (see LastError).
  bool Readable(bool* error);
  // Sends to the host-order address and port; false on error (see LastError).
  bool SendTo(const void* data, std::size_t size, uint32_t address, uint16_t port);

  struct Received {
    std::size_t size;      // bytes in the buffer
    bool truncated;        // the datagram was longer than the buffer
    uint32_t net_address;  // the source; its bytes in memory are in network order
  };
  // Receives one datagram; false on error (see LastError).
  bool ReceiveFrom(void* buffer, std::size_t capacity, Received* received);

  // Also ends the socket's notifications.
  void Close();

 private:
  static constexpr intptr_t kInvalid = -1;
  explicit Socket(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kInvalid;
};

// The local host's name; false when it cannot be had.
bool LocalHostName(char* name, std::size_t capacity);
// The first IPv4 address of the name (host order); false when the lookup yields none.
bool LookUpHostAddress(const char* name, uint32_t* address);

}  // namespace vorad::platform

#endif
