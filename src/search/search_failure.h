// The one exception of a search: it carries AD_CANCELLED, AD_INIT_FAILURE or AD_GENERAL_FAILURE
// and is caught only by StartSearch.
#ifndef VORAD_SEARCH_SEARCH_FAILURE_H
#define VORAD_SEARCH_SEARCH_FAILURE_H

#include <cstdint>

#include "vorad32.h"

namespace vorad {

struct SearchFailure {
  uint32_t code;
};

// The end of a search that was told to stop: a cancel after StopSearch, a failure after
// Shutdown, since the library went away under it.
[[noreturn]] inline void ThrowStopped(bool by_shutdown) {
  throw SearchFailure{by_shutdown ? uint32_t{AD_GENERAL_FAILURE} : uint32_t{AD_CANCELLED}};
}

}  // namespace vorad

#endif
