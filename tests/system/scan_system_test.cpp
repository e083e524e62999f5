#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "system_fixture.h"

namespace vorad::system_test {
namespace {

// Every line of standard output is one JSON object; the devices' addresses, the summary last.
struct JsonScan {
  std::vector<std::string> addresses;
  std::string summary;
};

JsonScan ParseJsonLines(const HostRun& run) {
  JsonScan scan;
  const std::regex device(
      R"re(^\{"type":"device","address":"([0-9.]+)","name":"[^"\\]*","community":"[^"\\]*"\}$)re");
  const std::regex summary(
      R"re(^\{"type":"summary","devices":[0-9]+,"addresses_probed":[0-9]+,"addresses_exact":(true|false),"seconds":[0-9.]+,"result":[0-9]+,"interrupted":(true|false)\}$)re");
  for (std::size_t i = 0; i < run.lines.size(); ++i) {
    std::smatch m;
    const std::string& line = run.lines[i];
    if (std::regex_match(line, m, device)) {
      scan.addresses.push_back(m[1]);
    } else if (i + 1 == run.lines.size() && std::regex_match(line, summary)) {
      scan.summary = line;
    } else {
      ADD_FAILURE() << "not a line of the JSON output: " << line;
    }
  }
  std::sort(scan.addresses.begin(), scan.addresses.end());
  return scan;
}

TEST_P(SearchTest, ScanListsExactlyTheSimulatedDevicesAsJson) {
  Simulator sim({"--answer", "127.90.0.7", "--answer", "127.90.0.8", "--answer", "127.90.1.9"});
  HostRun run = Scan(
      {"--json", "--timeout", "150", "127.90.0.0/24", "127.90.1.0/255.255.255.0", "127.90.2.1"});
  sim.Stop();
  EXPECT_EQ(run.exit_code, 0);
  JsonScan scan = ParseJsonLines(run);
  EXPECT_EQ(scan.addresses, (std::vector<std::string>{"127.90.0.7", "127.90.0.8", "127.90.1.9"}));
  EXPECT_NE(scan.summary.find("\"devices\":3,\"addresses_probed\":509,\"addresses_exact\":true"),
            std::string::npos)
      << scan.summary;
  EXPECT_NE(scan.summary.find("\"result\":0,\"interrupted\":false"), std::string::npos);
}

TEST_P(SearchTest, ScanRefusesBadTargetsInTheLibrarysTerms) {
  HostRun run = Scan({"192.168.1.0/16"});
  EXPECT_EQ(run.exit_code, 2);
  HostRun unknown = Scan({"--frobnicate", "127.0.0.1"});
  EXPECT_EQ(unknown.exit_code, 2);
}

TEST_P(SearchTest, InterruptedScanKeepsWhatItFoundAndSaysSo) {
  if (GetParam() == Host::kWine) GTEST_SKIP() << "Ctrl-C is a Linux signal here";
  Simulator sim({"--answer", "127.91.0.3"});
  HostRun run = Scan({"--json", "--threads", "1", "--timeout", "100", "127.91.0.0/24"}, 1500);
  sim.Stop();
  EXPECT_EQ(run.exit_code, 130);
  JsonScan scan = ParseJsonLines(run);
  EXPECT_EQ(scan.addresses, (std::vector<std::string>{"127.91.0.3"}));
  EXPECT_NE(scan.summary.find("\"interrupted\":true"), std::string::npos) << scan.summary;
}

}  // namespace
}  // namespace vorad::system_test
