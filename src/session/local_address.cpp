/*
 * Caches the local host's address under a mutex; a failed or zero lookup leaves 0, so the next
 * call tries again.
 */
#include "session/local_address.h"

#include <mutex>

#include "platform/sockets.h"

namespace vorad {

bool LocalAddress(uint32_t* address) {
  static std::mutex* mutex = new std::mutex;
  static uint32_t learnt = 0;
  std::lock_guard<std::mutex> lock(*mutex);
  if (learnt == 0 && (!platform::LocalHostAddress(&learnt) || learnt == 0)) {
    learnt = 0;
    return false;
  }
  *address = learnt;
  return true;
}

}  // namespace vorad
