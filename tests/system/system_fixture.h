// Runs the search host and the printer simulator as real processes, for the system tests.
#ifndef VORAD_TESTS_SYSTEM_FIXTURE_H
#define VORAD_TESTS_SYSTEM_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vorad::system_test {

// What one run of the search host printed, split into its kinds of line.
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

// A started simulator; Stop() ends it and returns its counts ("probes A.B.C.D" -> n).
class Simulator {
 public:
  explicit Simulator(const std::vector<std::string>& args);
  ~Simulator();
  std::map<std::string, int> Stop();

 private:
  int pid_ = -1;
  int out_ = -1;
};

// Whether the test runs in a network namespace of its own (made by the test launcher as root).
bool InOwnNamespace();

// Which build's host runs the search: the Linux one, or the Windows one under Wine.
enum class Host { kNative, kWine };
std::string HostName(Host host);

class SearchTest : public ::testing::TestWithParam<Host> {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Sets the community name in the machine settings that the host will read.
  void SetCommunityName(const std::string& name);
  // Runs the host with the arguments; its log is on and read back.
  HostRun Search(const std::vector<std::string>& args, int timeout_seconds = 120);

 private:
  std::vector<std::string> command_;
  std::string log_path_;
  std::string wine_prefix_;
  std::string scratch_;
};

}  // namespace vorad::system_test

#endif
