// The readers of the probe socket and the ICMP socket, run on the message thread.
#ifndef VORAD_RESPONSES_RESPONSE_RECEIVERS_H
#define VORAD_RESPONSES_RESPONSE_RECEIVERS_H

namespace vorad {

// Each reads one datagram; 0 when it was handled, 1 after an error.
int ReadUdpAnswer();
int ReadIcmpReply();

}  // namespace vorad

#endif
