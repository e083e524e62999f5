#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "system_fixture.h"

namespace vorad::system_test {
namespace {

// The devices that a run of the example host printed, sorted.
std::vector<std::string> Devices(const HostRun& run) {
  std::vector<std::string> devices;
  for (const std::string& line : run.lines) {
    if (line.rfind("progress", 0) != 0) devices.push_back(line);
  }
  std::sort(devices.begin(), devices.end());
  return devices;
}

// The README's example host finds the simulated printers. As vorad-scan does, it looks their
// names up by default (from the namespace's hosts file, an unnamed one said to have none) and
// leaves them out with -n; the last of -n and -R counts.
TEST_P(SearchTest, ExampleHostFindsTheSimulatedPrinters) {
  Simulator sim({"--answer", "127.84.0.2", "--answer", "127.84.0.9", "--answer", "127.96.0.7"});
  const std::vector<std::string> named = {
      "127.84.0.2  prn-02  mirtle", "127.84.0.9  prn-09  mirtle", "127.96.0.7  (no name)  mirtle"};
  const std::vector<std::string> unnamed = {"127.84.0.2  -  mirtle", "127.84.0.9  -  mirtle",
                                            "127.96.0.7  -  mirtle"};
  struct Case {
    std::vector<std::string> options;
    const std::vector<std::string>& devices;
  };
  const Case cases[] = {{{}, named}, {{"-n"}, unnamed}, {{"-n", "-R"}, named}};
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"127.84.0.0/28", "127.96.0.7"});
    HostRun run = Example(args);
    EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(c.options);
    EXPECT_EQ(Devices(run), c.devices)
        << ::testing::PrintToString(c.options) << ::testing::PrintToString(run.lines);
  }
  sim.Stop();
  HostRun refused = Example({"192.168.1.0/16"});
  EXPECT_EQ(refused.exit_code, 2);
}

}  // namespace
}  // namespace vorad::system_test
