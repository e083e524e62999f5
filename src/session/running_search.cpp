/*
 * Holds one process-wide session pointer behind a mutex; Publish fills it only when it is empty,
 * and Withdraw empties it.
 */
#include "session/running_search.h"

namespace vorad {

std::mutex& RunningSearch::Mutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: a search may end at exit
  return *mutex;
}

SearchSession*& RunningSearch::Current() {
  static SearchSession* current = nullptr;
  return current;
}

bool RunningSearch::Publish(SearchSession* session) {
  std::lock_guard<std::mutex> lock(Mutex());
  if (Current()) return false;
  Current() = session;
  return true;
}

void RunningSearch::Withdraw(SearchSession* session) {
  std::lock_guard<std::mutex> lock(Mutex());
  // The comparison keeps a session that was never published from removing another one's entry.
  if (Current() == session) Current() = nullptr;
}

}  // namespace vorad
