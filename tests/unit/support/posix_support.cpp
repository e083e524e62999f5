/*
 * Keeps the tests' machine settings as files in a scratch directory: each key is a folder under
 * its registry folder and each value a file holding the raw bytes. UseScratchMachine only puts the
 * registry and log paths into environment variables; the setting functions find the same root
 * through ScratchRoot, so all of them agree on it. WindowFailure changes the whole process's
 * descriptor limit until it is destroyed.
 */
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "support/test_support.h"

namespace vorad::testing {

namespace {

std::string ScratchRoot() {
  // Made once, on first use; a new directory on each call would part the settings from the
  // exported paths.
  static const std::string root = [] {
    char pattern[] = "/tmp/vorad-unit-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    return std::string(pattern);
  }();
  return root;
}

std::string KeyFolder(const std::string& key) {
  std::string folder = ScratchRoot() + "/registry/";
  // A key `A\B` becomes `<root>/registry/A/B`, so removing `A` removes `B` with it.
  for (char c : key) folder += (c == '\\') ? '/' : c;
  return folder;
}

}  // namespace

void UseScratchMachine() {
  setenv("VORAD32_REGISTRY", (ScratchRoot() + "/registry").c_str(), 1);
  setenv("VORAD32_LOG_DIR", (ScratchRoot() + "/log").c_str(), 1);
}

void WriteSetting(const std::string& key, const std::string& value, const std::string& bytes) {
  std::string folder = KeyFolder(key);
  std::string command = "mkdir -p '" + folder + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make " + folder);
  std::ofstream(folder + "/" + value, std::ios::binary | std::ios::trunc) << bytes;
}

void RemoveSettingKey(const std::string& key) {
  std::string command = "rm -rf '" + KeyFolder(key) + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot remove " + key);
}

void SetEnvironment(const std::string& name, const char* value) {
  value ? setenv(name.c_str(), value, 1) : unsetenv(name.c_str());
}

// Every descriptor the process may still open is taken, so the event loop's wake-up descriptor
// cannot be made.
struct WindowFailure::State {
  rlimit saved{};
  std::vector<int> taken;
};

WindowFailure::WindowFailure() : state_(new State) {
  getrlimit(RLIMIT_NOFILE, &state_->saved);
  int highest = 2;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) highest = std::max(highest, std::atoi(entry->d_name));
    closedir(dir);
  }
  rlimit lowered = state_->saved;
  // The limit is one past the highest number allowed: with 5 the highest open, a limit of 6
  // permits 0 to 5. The dup loop then fills the gaps, among them the one closedir may have left,
  // until dup fails.
  lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
  setrlimit(RLIMIT_NOFILE, &lowered);
  for (int fd; (fd = dup(0)) >= 0;) state_->taken.push_back(fd);
  expected_log_line = "Unable to create message window (rc = " + std::to_string(EMFILE) + ")\r\n";
}

WindowFailure::~WindowFailure() {
  for (int fd : state_->taken) close(fd);
  setrlimit(RLIMIT_NOFILE, &state_->saved);
  delete state_;
}

}  // namespace vorad::testing
