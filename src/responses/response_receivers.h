// The readers of the probe socket and the ICMP socket, run on the message thread.
#ifndef VORAD_RESPONSES_RESPONSE_RECEIVERS_H
#define VORAD_RESPONSES_RESPONSE_RECEIVERS_H

#include <cstddef>
#include <cstdint>

#include "responses/pending_lookups.h"
#include "session/search_session.h"

namespace vorad {

// Each drains the datagrams waiting on its socket; 0 when they were handled, 1 after an error.
// `session` is the running search, or null.
int ReadUdpAnswer(SearchSession* session, PendingLookups& lookups, uintptr_t socket_handle);
int ReadIcmpReply(SearchSession* session);
// At the end of the probe pass, while answers are still taken: reads what the probe sockets still
// hold (answers that came in time wait behind a flood), for a second at the most. False when
// datagrams were left, which the search cannot rule out as lost answers.
bool DrainAtPassEnd(SearchSession* session, PendingLookups& lookups);

// One received answer, its source's bytes in memory in network order: ends the probe of the
// address, logs it, and queues the device's record or starts its name chain. An answer from an
// address that the probe pass has not probed is dropped and counted, and so is one beyond the
// records that an address's probes allow (two for each try).
void TakeAnswer(SearchSession& session, PendingLookups& lookups, const uint8_t* data,
                std::size_t size, uint32_t net_source);
// One received ICMP datagram: a mask reply counts only during a mask-learning sweep, as the
// answer to a request that the sweep sent to that address (its identifier and its sequence
// number). True when it was taken.
bool TakeMaskReply(SearchSession& session, const uint8_t* data, std::size_t size,
                   uint32_t net_source);

// At the end of a sweep: how many answers came from outside the search, and how many were
// dropped as repeats, once each in the log.
void LogForeignAnswers(SearchSession& session);

}  // namespace vorad

#endif
