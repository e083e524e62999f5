// The messages of the message window, and its dispatch.
#ifndef VORAD_FRAME_WINDOW_MESSAGES_H
#define VORAD_FRAME_WINDOW_MESSAGES_H

#include <cstdint>

namespace vorad {

constexpr uint32_t WM_APP_BASE = 0x8000;
constexpr uint32_t WM_AD_UDP_EVENT = WM_APP_BASE + 1;
constexpr uint32_t WM_AD_SWEEP_DONE = WM_APP_BASE + 2;
constexpr uint32_t WM_AD_SWEEP_START = WM_APP_BASE + 3;
constexpr uint32_t WM_AD_ICMP_EVENT = WM_APP_BASE + 4;
constexpr uint32_t WM_AD_ADDR_LOOKUP_DONE = WM_APP_BASE + 7;
constexpr uint32_t WM_AD_PENDING_COUNT = WM_APP_BASE + 8;
constexpr uint32_t WM_AD_NAME_LOOKUP_DONE = WM_APP_BASE + 9;

// The network event that a socket notification carries in the low word of lparam.
constexpr uint32_t FD_READ_EVENT = 1;

// What the window procedure runs. The production table names the handlers of the search; tests
// give their own to see which handler runs for which message.
struct MessageHandlers {
  int (*read_udp_answer)();
  int (*read_icmp_reply)();
  void (*flush_reverse_lookups)();
  int32_t (*publish_pending_count)();
  void (*on_address_lookup_done)(uintptr_t task);
  void (*on_name_lookup_done)(uintptr_t task);
  // A completion of a lookup taken off its list while still running: its buffer is released
  // and the completion goes no further.
  bool (*release_orphaned_lookup)(uintptr_t task);
  intptr_t (*default_processing)(uint32_t message, uintptr_t wparam, intptr_t lparam);
};

// Whether answers on the probe socket and finished reverse lookups are handled. Read and
// written on the message thread only.
extern uint32_t AcceptingAnswers;

intptr_t DispatchWindowMessage(const MessageHandlers& handlers, uint32_t message, uintptr_t wparam,
                               intptr_t lparam);

// The window procedure of the message window: the dispatch over the production handlers.
intptr_t WindowProcedure(uint32_t message, uintptr_t wparam, intptr_t lparam);

}  // namespace vorad

#endif
