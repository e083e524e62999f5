// The one exception of a search: it carries AD_CANCELLED, AD_INIT_FAILURE or AD_GENERAL_FAILURE
// and is caught only by StartSearch.
#ifndef VORAD_SEARCH_SEARCH_FAILURE_H
#define VORAD_SEARCH_SEARCH_FAILURE_H

#include <cstdint>

namespace vorad {

struct SearchFailure {
  uint32_t code;
};

}  // namespace vorad

#endif
