#include "responses/response_receivers.h"

namespace vorad {

// No search opens a socket yet, so no datagram can arrive.
int ReadUdpAnswer() {
  return 0;
}
int ReadIcmpReply() {
  return 0;
}

}  // namespace vorad
