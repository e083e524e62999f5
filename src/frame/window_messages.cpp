/*
 * Routes window messages to handlers by number, with AcceptingAnswers as the gate. Sweep start
 * opens it and sweep done closes it; UDP answers and address lookups reach their handlers only
 * while it is open, whereas ICMP replies and name lookups are dispatched without consulting it.
 */
#include "frame/window_messages.h"

#include "platform/message_window.h"
#include "responses/name_resolution.h"
#include "responses/pending_lookups.h"
#include "responses/response_receivers.h"

namespace vorad {

uint32_t AcceptingAnswers = 0;

intptr_t DispatchWindowMessage(const MessageHandlers& h, uint32_t message, uintptr_t wparam,
                               intptr_t lparam) {
  // Only the low word names the event, so an lparam of 0x27460001 still counts as a read although
  // its high word is set.
  const bool read_event = (static_cast<uintptr_t>(lparam) & 0xFFFF) == FD_READ_EVENT;
  switch (message) {
    case WM_AD_UDP_EVENT:
      if (!read_event) return h.default_processing(message, wparam, lparam);
      if (AcceptingAnswers) h.read_udp_answer();
      return 0;
    case WM_AD_ICMP_EVENT:
      if (!read_event) return h.default_processing(message, wparam, lparam);
      h.read_icmp_reply();
      return 0;
    case WM_AD_SWEEP_DONE:
      // The flush runs before the gate closes, while AcceptingAnswers still has its old value.
      h.flush_reverse_lookups();
      AcceptingAnswers = 0;
      h.default_processing(message, wparam, lparam);
      return 0;
    case WM_AD_SWEEP_START:
      AcceptingAnswers = 1;
      h.default_processing(message, wparam, lparam);
      return 0;
    case WM_AD_ADDR_LOOKUP_DONE:
      // The release stands first in the condition so that it runs for each completion, even with
      // the gate closed; when it returns true, the handler is skipped.
      if (!h.release_orphaned_lookup(wparam) && AcceptingAnswers) h.on_address_lookup_done(wparam);
      h.default_processing(message, wparam, lparam);
      return 0;
    case WM_AD_PENDING_COUNT:
      return h.publish_pending_count();
    case WM_AD_NAME_LOOKUP_DONE:
      if (!h.release_orphaned_lookup(wparam)) h.on_name_lookup_done(wparam);
      h.default_processing(message, wparam, lparam);
      return 0;
    default:
      return h.default_processing(message, wparam, lparam);
  }
}

intptr_t WindowProcedure(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  static const MessageHandlers kHandlers = {
      ReadUdpAnswer,         ReadIcmpReply,
      FlushReverseLookups,   PublishPendingCount,
      OnAddressLookupDone,   OnNameLookupDone,
      ReleaseOrphanedLookup, platform::DefaultWindowProcedure,
  };
  return DispatchWindowMessage(kHandlers, message, wparam, lparam);
}

}  // namespace vorad
