// Runs the search host and the printer simulator as real processes, for the system tests.
#ifndef VORAD_TESTS_SYSTEM_FIXTURE_H
#define VORAD_TESTS_SYSTEM_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vorad::system_test {

// What one run of the search host printed, split into its kinds of line.
// Starts the program with its standard output on a pipe (*out), and its standard input on one
// (*in) when asked for; its process id, or -1.
int Spawn(const std::vector<std::string>& argv, int* out, const std::vector<std::string>& env = {},
          int* in = nullptr);

struct HostRun {
  int exit_code = -1;
  std::vector<std::string> lines;
  std::vector<int> progress;
  std::vector<std::string> devices;  // "A.B.C.D size S name N community C"
  std::vector<std::string> log;      // the log file's lines, without their time
  std::vector<int> results;          // one per search
  bool Has(const std::string& line) const;
  bool Logged(const std::string& text) const;
};

// A program running beside the test, started once its output shows `ready_marker`.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const std::string& ready_marker);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  // Ends it (SIGTERM) and returns what it printed after the marker.
  std::string Stop();

 private:
  int pid_ = -1;
  int out_ = -1;
};

// A started printer simulator; Stop() ends it and returns its counts ("probes A.B.C.D" -> n).
class Simulator {
 public:
  explicit Simulator(const std::vector<std::string>& args);
  std::map<std::string, int> Stop();

 private:
  BackgroundProcess process_;
};

// A name server inside the namespace, answering from its own records only.
class NameServer {
 public:
  explicit NameServer(const std::vector<std::string>& records);

 private:
  BackgroundProcess process_;
};

// A name server that takes every query and never answers, so that lookups hang until they
// time out.
class SilentNameServer {
 public:
  SilentNameServer();
  ~SilentNameServer();

 private:
  int socket_ = -1;
};

// How many of the simulator's counts have a key that starts with the prefix.
int CountWithPrefix(const std::map<std::string, int>& counts, const std::string& prefix);

// Whether the test runs in a network namespace of its own (made by the test launcher as root).
bool InOwnNamespace();

// Which build's host runs the search: the Linux one, or the Windows one under Wine.
enum class Host { kNative, kWine };
std::string HostName(Host host);
inline void PrintTo(Host host, std::ostream* out) {
  *out << HostName(host);
}

class SearchTest : public ::testing::TestWithParam<Host> {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Sets the community name in the machine settings that the host will read.
  void SetCommunityName(const std::string& name);
  // Runs the host with the arguments; its log is on and read back.
  HostRun Search(const std::vector<std::string>& args, int timeout_seconds = 120);
  // Runs vorad-scan with the arguments; with `interrupt_after_ms` it gets the signal then.
  HostRun Scan(const std::vector<std::string>& args, int interrupt_after_ms = -1,
               int signal_number = 2);
  // Runs the README's example host of the build (examples/find_printers).
  HostRun Example(const std::vector<std::string>& args);
  // The command that runs the build's vorad-scan, quoted for sh.
  std::string ScanShellCommand() const;
  // What runs a test program of the build, by its path in the build tree without ".exe".
  std::vector<std::string> BuildProgram(const std::string& path) const;
  // The library as a host of the build loads it at run time.
  std::string LibraryToLoad() const;

 private:
  HostRun Run(std::vector<std::string> argv, int timeout_seconds, int interrupt_after_ms,
              int signal_number = 2);
  std::vector<std::string> runner_;  // what runs a program of the build: nothing, or Wine
  std::string build_;                // the build's top folder
  std::vector<std::string> command_;
  std::string log_path_;
  std::string wine_prefix_;
  std::string scratch_;
};

}  // namespace vorad::system_test

#endif
