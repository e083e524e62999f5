// The local host's address, learnt at the first search that needs it and kept from then on.
#ifndef VORAD_SESSION_LOCAL_ADDRESS_H
#define VORAD_SESSION_LOCAL_ADDRESS_H

#include <cstdint>

namespace vorad {

// Host order; false when it cannot be learnt (it is tried again at the next search).
bool LocalAddress(uint32_t* address);

}  // namespace vorad

#endif
