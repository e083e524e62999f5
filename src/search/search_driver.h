// The body of StartSearch: set-up, counting pass, sweep pass, name wait, completion.
#ifndef VORAD_SEARCH_SEARCH_DRIVER_H
#define VORAD_SEARCH_SEARCH_DRIVER_H

#include <cstdint>
#include <string>
#include <unordered_set>

#include "vorad32.h"

namespace vorad {

// The name wait's percentage from the highest pending count seen and the latest one: the
// quotient first, then the product, truncated; 0 when nothing was ever pending.
int32_t NameWaitPercentage(int32_t highest, int32_t pending);

// Whether a target that the host may have deleted (from its callback) is still listed, as the
// probe pass comes to it. The list is read again only after it has changed, and then once for
// every target that follows.
class ListedTargets {
 public:
  ListedTargets();
  bool Holds(const SearchAddress& entry);

 private:
  static std::string Key(const SearchAddress& entry);

  uint64_t version_;
  bool changed_ = false;
  std::unordered_set<std::string> listed_;
};

// Runs one whole search on the calling thread: 0 when it ran to its end or was cancelled, 1 when
// it failed or when another search runs. The target list is empty afterwards.
uint16_t RunSearch(int32_t resolve_names, const SearchFlags& flags, ResultCallback callback);

// Asks the running search to stop: false when none runs.
bool CancelRunningSearch();
// Shutdown under a running search: it ends as failed.
void StopRunningSearch();

}  // namespace vorad

#endif
