#include "interface/window_procedure.h"

#include "frame/window_messages.h"
#include "log/diagnostic_log.h"
#include "platform/host_lookup.h"
#include "platform/message_window.h"
#include "responses/name_resolution.h"
#include "responses/response_receivers.h"
#include "session/running_search.h"

namespace vorad {

intptr_t DispatchWindowMessage(const MessageHandlers& h, SearchSession* session,
                               PendingLookups& lookups, uint32_t message, uintptr_t wparam,
                               intptr_t lparam) {
  const bool read_event = (static_cast<uintptr_t>(lparam) & 0xFFFF) == FD_READ_EVENT;
  const bool accepting = session && session->reception.accepting_answers;
  switch (static_cast<WindowMessage>(message)) {
    case WM_AD_UDP_EVENT:
      if (!read_event) return h.default_processing(message, wparam, lparam);
      if (accepting) h.read_udp_answer(session, lookups, wparam);
      return 0;
    case WM_AD_ICMP_EVENT:
      if (!read_event) return h.default_processing(message, wparam, lparam);
      h.read_icmp_reply(session);
      return 0;
    case WM_AD_SWEEP_DONE:
      h.flush_reverse_lookups(session, lookups);
      if (session) {
        session->reception.accepting_answers = false;
        LogForeignAnswers(*session);
      }
      h.default_processing(message, wparam, lparam);
      return 0;
    case WM_AD_SWEEP_START:
      if (session) {
        session->reception.accepting_answers = true;
        // Every mask has been learnt: the raw socket, which sees every ICMP message that reaches
        // the host, is read no more.
        session->icmp_socket.Close();
      }
      h.default_processing(message, wparam, lparam);
      return 0;
    case WM_AD_ADDR_LOOKUP_DONE: {
      const std::optional<std::string> found = h.take_lookup_name(wparam);
      if (accepting) h.on_address_lookup_done(session, lookups, wparam, found);
      h.default_processing(message, wparam, lparam);
      return 0;
    }
    case WM_AD_PENDING_COUNT:
      // The first count comes when the probe pass has ended: answers still waiting on the
      // sockets are taken first.
      if (session && !session->reception.drained_at_pass_end) {
        session->reception.drained_at_pass_end = true;
        DrainAtPassEnd(session, lookups);
      }
      return h.pending_count(session, lookups);
    case WM_AD_NAME_LOOKUP_DONE: {
      const std::optional<std::string> official = h.take_lookup_name(wparam);
      h.on_name_lookup_done(session, lookups, wparam, official);
      h.default_processing(message, wparam, lparam);
      return 0;
    }
    default:
      return h.default_processing(message, wparam, lparam);
  }
}

namespace {

const MessageHandlers kHandlers = {
    ReadUdpAnswer,
    ReadIcmpReply,
    FlushReverseLookups,
    PendingCount,
    OnAddressLookupDone,
    OnNameLookupDone,
    platform::TakeLookupName,
    platform::DefaultWindowProcedure,
};

}  // namespace

intptr_t LibraryMessageProcedure(void* context, uint32_t message, uintptr_t wparam,
                                 intptr_t lparam) {
  // Messages of the system's own (a WM_CLOSE from another process, a broadcast) take their
  // default course without the search's lock: that course may send further messages to this
  // window on this very thread, and the lock is not one that can be taken twice.
  if (message <= WM_APP_BASE || message > WM_AD_NAME_LOOKUP_DONE) {
    return platform::DefaultWindowProcedure(message, wparam, lparam);
  }
  PendingLookups& lookups = *static_cast<PendingLookups*>(context);
  return RunningSearch::With([&](SearchSession* session) -> intptr_t {
    try {
      return DispatchWindowMessage(kHandlers, session, lookups, message, wparam, lparam);
    } catch (...) {
      // What the notification carried may have been a device's answer: the search must not
      // pass for complete.
      if (session) session->lost_device = true;
      WriteLog({"A notification was lost: no memory to handle it."});
      return 0;
    }
  });
}

}  // namespace vorad
