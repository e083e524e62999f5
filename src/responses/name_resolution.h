// The completions of the reverse and forward host-name lookups, run on the message thread.
#ifndef VORAD_RESPONSES_NAME_RESOLUTION_H
#define VORAD_RESPONSES_NAME_RESOLUTION_H

#include <cstdint>

namespace vorad {

void OnAddressLookupDone(uintptr_t task);
void OnNameLookupDone(uintptr_t task);

}  // namespace vorad

#endif
