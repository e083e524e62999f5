#include "responses/pending_lookups.h"

namespace vorad {

int32_t PublishPendingCount() {
  return 0;
}
void FlushReverseLookups() {}

}  // namespace vorad
