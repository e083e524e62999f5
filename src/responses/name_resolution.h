// The completions of the reverse and forward host-name lookups, run on the message thread.
#ifndef VORAD_RESPONSES_NAME_RESOLUTION_H
#define VORAD_RESPONSES_NAME_RESOLUTION_H

#include <cstdint>

namespace vorad {

// Starts the reverse lookup of an answering device and keeps it pending; false when it cannot
// be started (the device is then not reported).
bool StartReverseLookup(uint32_t net_address);

// The reverse lookup's completion starts the forward lookup of the name it found; the forward
// lookup's completion reports the device with the official name, or "NoHostName".
void OnAddressLookupDone(uintptr_t task);
void OnNameLookupDone(uintptr_t task);

}  // namespace vorad

#endif
