// The search that runs now, as StopSearch, Shutdown and the message thread's handlers reach it.
// Whoever holds it does so under one lock, which the search takes before it frees its session:
// a handler runs either entirely before the release or finds no search.
#ifndef VORAD_SESSION_RUNNING_SEARCH_H
#define VORAD_SESSION_RUNNING_SEARCH_H

#include <mutex>

#include "session/search_session.h"

namespace vorad {

class RunningSearch {
 public:
  // False when a search runs already.
  static bool Publish(SearchSession* session);
  // Waits for the holders to finish; from then on none finds the session.
  static void Withdraw(SearchSession* session);

  // Runs `use` with the running session, or null, under the lock. `use` must not wait for the
  // search thread.
  template <typename Use>
  static auto With(Use use) {
    std::lock_guard<std::mutex> lock(Mutex());
    return use(Current());
  }

 private:
  static std::mutex& Mutex();
  static SearchSession*& Current();
};

}  // namespace vorad

#endif
