#include "responses/name_resolution.h"

namespace vorad {

// No lookup is started yet, so no completion can match one.
void OnAddressLookupDone(uintptr_t) {}
void OnNameLookupDone(uintptr_t) {}

}  // namespace vorad
