// The printer simulator keeps to the addresses that it plays: a second one in the namespace that
// would play one of them refuses to start and names it, and one on other addresses answers beside
// the first, each found by the same search.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "system_fixture.h"

namespace vorad::system_test {
namespace {

struct Ended {
  int exit_code = -1;  // -1: it did not end by itself in time
  std::string output;  // standard output and error
};

// Runs the simulator with the arguments to its end, 10 s at most.
Ended RunSimulator(const std::vector<std::string>& args) {
  Ended ended;
  int fds[2];
  if (pipe(fds) != 0) return ended;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv = {const_cast<char*>(VORAD_PRINTER_SIM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char chunk[4096];
  for (;;) {
    pollfd p = {fds[0], POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) break;
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(fds[0], chunk, sizeof(chunk));
    if (n <= 0) break;
    ended.output.append(chunk, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  // The pipe's end comes a moment before the process can be reaped.
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return ended;
    }
    usleep(10000);
  }
  ended.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ended;
}

bool Found(const HostRun& run, const std::string& address) {
  for (const std::string& d : run.devices) {
    if (d.rfind(address + " ", 0) == 0) return true;
  }
  return false;
}

class SimulatorTest : public SearchTest {};

TEST_P(SimulatorTest, ASecondSimulatorOnAPlayedAddressRefusesNamingItAndTheFirstKeepsAnswering) {
  Simulator first({"--answer", "127.101.0.5", "--mask", "127.101.4.0/22=255.255.252.0"});
  struct Overlap {
    std::vector<std::string> args;
    std::string named;
  };
  const Overlap overlaps[] = {
      {{"--answer", "127.101.0.5"}, "127.101.0.5:9200"},
      {{"--answer", "127.101.0.0/24"}, "127.101.0.5:9200"},
      {{"--answer", "127.101.9.9", "--answer-from", "127.101.0.5=127.102.0.1"}, "127.101.0.5:9200"},
      {{"--mask", "127.101.5.9=255.255.255.0"}, "127.101.5.9"},
  };
  for (const Overlap& o : overlaps) {
    std::vector<std::string> args = o.args;
    // Were it to start, it would end by itself after a second.
    args.insert(args.end(), {"--duration", "1"});
    const Ended second = RunSimulator(args);
    SCOPED_TRACE(::testing::PrintToString(o.args) + ": " + second.output);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(second.output.find("vorad-printer-sim: " + o.named + " "), std::string::npos);
    EXPECT_NE(second.output.find("is played by another simulator"), std::string::npos);
    EXPECT_EQ(second.output.find("ready"), std::string::npos);
  }
  HostRun run = Search({"--threads", "64", "--timeout", "200", "net:127.101.0.0/255.255.255.0"});
  auto counts = first.Stop();
  EXPECT_EQ(run.results, (std::vector<int>{0}));
  EXPECT_TRUE(Found(run, "127.101.0.5")) << ::testing::PrintToString(run.devices);
  EXPECT_EQ(run.devices.size(), 1u) << ::testing::PrintToString(run.devices);
  EXPECT_EQ(counts["probes 127.101.0.5"], 1);
  EXPECT_EQ(CountWithPrefix(counts, "probes 127.101.0."), 254) << "the silent ones too";
}

TEST_P(SimulatorTest, SimulatorsOnOtherAddressesOfOneNetworkAnswerSideBySide) {
  Simulator first({"--answer", "127.103.0.5"});
  Simulator second({"--answer", "127.103.0.9", "--answer", "127.103.0.200"});
  HostRun run = Search({"--threads", "64", "--timeout", "200", "net:127.103.0.0/255.255.255.0"});
  auto first_counts = first.Stop();
  auto second_counts = second.Stop();
  EXPECT_EQ(run.results, (std::vector<int>{0}));
  for (const char* device : {"127.103.0.5", "127.103.0.9", "127.103.0.200"}) {
    EXPECT_TRUE(Found(run, device)) << device << ": " << ::testing::PrintToString(run.devices);
  }
  EXPECT_EQ(run.devices.size(), 3u) << ::testing::PrintToString(run.devices);
  EXPECT_EQ(first_counts["probes 127.103.0.5"], 1);
  EXPECT_EQ(second_counts.count("probes 127.103.0.5"), 0u) << "the first one's probe";
  EXPECT_EQ(second_counts["probes 127.103.0.9"], 1);
  EXPECT_EQ(first_counts.count("probes 127.103.0.9"), 0u) << "the second one's probe";
  // Every silent address is heard, by one simulator or the other.
  std::set<std::string> heard;
  for (const auto* counts : {&first_counts, &second_counts}) {
    for (const auto& [key, n] : *counts) {
      if (key.rfind("probes 127.103.0.", 0) == 0) heard.insert(key);
    }
  }
  EXPECT_EQ(heard.size(), 254u);
}

// The simulator is the same for both builds' hosts: the Linux one shows what it does.
INSTANTIATE_TEST_SUITE_P(Hosts, SimulatorTest, ::testing::Values(Host::kNative),
                         [](const ::testing::TestParamInfo<Host>& info) {
                           return HostName(info.param);
                         });

}  // namespace
}  // namespace vorad::system_test
