// The message window's procedure: which handler runs for which message.
#ifndef VORAD_INTERFACE_WINDOW_PROCEDURE_H
#define VORAD_INTERFACE_WINDOW_PROCEDURE_H

#include <cstdint>
#include <optional>
#include <string>

#include "responses/pending_lookups.h"
#include "session/search_session.h"

namespace vorad {

// What the procedure runs, each handler given the running search (or null) and the lookups in
// progress. The production table names the handlers of the search; tests give their own to see
// which handler runs for which message.
struct MessageHandlers {
  int (*read_udp_answer)(SearchSession*, PendingLookups&, uintptr_t socket);
  int (*read_icmp_reply)(SearchSession*);
  void (*flush_reverse_lookups)(SearchSession*, PendingLookups&);
  int32_t (*pending_count)(SearchSession*, PendingLookups&);
  void (*on_address_lookup_done)(SearchSession*, PendingLookups&, uintptr_t task,
                                 const std::optional<std::string>& found);
  void (*on_name_lookup_done)(SearchSession*, PendingLookups&, uintptr_t task,
                              const std::optional<std::string>& official);
  // Ends the platform's side of a lookup whose completion arrived, whether or not a handler
  // runs for it, and hands over the name it found.
  std::optional<std::string> (*take_lookup_name)(uintptr_t task);
  intptr_t (*default_processing)(uint32_t message, uintptr_t wparam, intptr_t lparam);
};

intptr_t DispatchWindowMessage(const MessageHandlers& handlers, SearchSession* session,
                               PendingLookups& lookups, uint32_t message, uintptr_t wparam,
                               intptr_t lparam);

// The message procedure of the library: the dispatch over the production handlers, with the
// running search; `context` is the library's PendingLookups. No exception leaves it: a message
// whose handler fails is lost, with a line in the log.
intptr_t LibraryMessageProcedure(void* context, uint32_t message, uintptr_t wparam,
                                 intptr_t lparam);

}  // namespace vorad

#endif
