#include "vorad32.h"

extern "C" {

// No search can run yet: StartSearch reports a failure, and there is never one to stop.
VORAD_API uint16_t VORAD_CALL StartSearch(int32_t, const SearchFlags*, ResultCallback) {
  return 1;
}

VORAD_API int32_t VORAD_CALL StopSearch(void) {
  return 0;
}

}  // extern "C"
