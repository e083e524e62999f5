// The body of StartSearch: set-up, counting pass, sweep pass, name wait, completion.
#ifndef VORAD_SEARCH_SEARCH_DRIVER_H
#define VORAD_SEARCH_SEARCH_DRIVER_H

#include <cstdint>

namespace vorad {

// The name wait's percentage from the highest pending count seen and the latest one: the
// quotient first, then the product, truncated; 0 when nothing was ever pending.
int32_t NameWaitPercentage(int32_t highest, int32_t pending);

}  // namespace vorad

#endif
