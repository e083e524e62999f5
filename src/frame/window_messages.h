// The messages of the message window.
#ifndef VORAD_FRAME_WINDOW_MESSAGES_H
#define VORAD_FRAME_WINDOW_MESSAGES_H

#include <cstdint>

namespace vorad {

constexpr uint32_t WM_APP_BASE = 0x8000;
// A plain enumeration with a fixed type, so that the platform's message calls, which carry any
// window message as a number, take these as they are.
enum WindowMessage : uint32_t {
  WM_AD_UDP_EVENT = WM_APP_BASE + 1,
  WM_AD_SWEEP_DONE = WM_APP_BASE + 2,
  WM_AD_SWEEP_START = WM_APP_BASE + 3,
  WM_AD_ICMP_EVENT = WM_APP_BASE + 4,
  WM_AD_ADDR_LOOKUP_DONE = WM_APP_BASE + 7,
  WM_AD_PENDING_COUNT = WM_APP_BASE + 8,
  WM_AD_NAME_LOOKUP_DONE = WM_APP_BASE + 9,
};

// The network event that a socket notification carries in the low word of lparam.
constexpr uint32_t FD_READ_EVENT = 1;

}  // namespace vorad

#endif
