// The short-lived threads that send one slot's probe and wait for its answer.
#ifndef VORAD_SEARCH_PROBE_WORKERS_H
#define VORAD_SEARCH_PROBE_WORKERS_H

#include <cstddef>

#include "search/search_resources.h"

namespace vorad {

// Each ends on its own within Retries x TimeoutMs (a failed send ends it at once) and marks its
// slot ended.
using ProbeWorker = void (*)(SearchResources* search, std::size_t slot);
void UdpProbeWorker(SearchResources* search, std::size_t slot);
void MaskRequestWorker(SearchResources* search, std::size_t slot);

}  // namespace vorad

#endif
