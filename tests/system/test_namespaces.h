// Network namespaces that a test makes for itself and keeps by their descriptors alone: they end
// with the test process, whatever way it ends.
#ifndef VORAD_TESTS_SYSTEM_TEST_NAMESPACES_H
#define VORAD_TESTS_SYSTEM_TEST_NAMESPACES_H

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace vorad {

// A new network namespace, made by a passing thread so that the test's own threads stay where
// they are; -1 when it cannot be made.
inline int NewNamespace() {
  int descriptor = -1;
  std::thread([&descriptor] {
    if (unshare(CLONE_NEWNET) == 0) descriptor = open("/proc/thread-self/ns/net", O_RDONLY);
  }).join();
  return descriptor;
}

// The namespace's path for `nsenter --net=`, `ip ... netns` and the like.
inline std::string NamespacePath(int descriptor) {
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(descriptor);
}

}  // namespace vorad

#endif
