#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "system_fixture.h"

namespace vorad::system_test {
namespace {

// The README's example host finds the simulated printers, with their names from the namespace's
// hosts file, and says that an unnamed one has no name.
TEST_P(SearchTest, ExampleHostFindsTheSimulatedPrinters) {
  Simulator sim({"--answer", "127.84.0.2", "--answer", "127.84.0.9", "--answer", "127.96.0.7"});
  HostRun run = Example({"-n", "127.84.0.0/28", "127.96.0.7"});
  sim.Stop();
  EXPECT_EQ(run.exit_code, 0);
  std::vector<std::string> devices;
  for (const std::string& line : run.lines) {
    if (line.rfind("progress", 0) != 0) devices.push_back(line);
  }
  std::sort(devices.begin(), devices.end());
  EXPECT_EQ(devices,
            (std::vector<std::string>{"127.84.0.2  prn-02  mirtle", "127.84.0.9  prn-09  mirtle",
                                      "127.96.0.7  (no name)  mirtle"}))
      << ::testing::PrintToString(run.lines);
  HostRun refused = Example({"192.168.1.0/16"});
  EXPECT_EQ(refused.exit_code, 2);
}

}  // namespace
}  // namespace vorad::system_test
