#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "system_fixture.h"

namespace vorad::system_test {
namespace {

using nlohmann::json;

// Standard output as JSON lines: the start record first, the summary last, devices between.
struct JsonScan {
  // Both stay null until ParseJsonLines() meets their record in its proper place; it reports a
  // failure for one that is still null at the end.
  json start, summary;
  std::vector<json> devices;
  std::vector<std::string> addresses;  // sorted
};

// Failures here are not fatal: a bad line is reported and passed over, and the caller still gets
// the rest. A start record counts only on the first line and a summary only on the last, so a
// second one anywhere falls through to "out of place".
JsonScan ParseJsonLines(const HostRun& run) {
  JsonScan scan;
  for (std::size_t i = 0; i < run.lines.size(); ++i) {
    // The false turns exceptions off, so text that is not JSON comes back as a discarded value.
    // The object check must follow, because value() throws on a number or an array, which are
    // valid JSON too.
    json j = json::parse(run.lines[i], nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      ADD_FAILURE() << "not a JSON line: " << run.lines[i];
      continue;
    }
    const std::string type = j.value("type", "");
    if (type == "start" && i == 0) {
      scan.start = j;
    } else if (type == "summary" && i + 1 == run.lines.size()) {
      scan.summary = j;
    } else if (type == "device") {
      scan.addresses.push_back(j["address"]);
      scan.devices.push_back(j);
    } else {
      ADD_FAILURE() << "out of place: " << run.lines[i];
    }
  }
  EXPECT_FALSE(scan.start.is_null()) << "no start record";
  EXPECT_FALSE(scan.summary.is_null()) << "no summary";
  std::sort(scan.addresses.begin(), scan.addresses.end());
  return scan;
}

// Runs a shell command line; returns its exit status and what it wrote (standard error too).
int Shell(const std::string& command, std::string* output) {
  // The braces make the redirection cover the whole command list. A command's own ">/dev/full"
  // still takes only its standard output, so its error messages reach the pipe. The status is that
  // of the last command in the list.
  FILE* pipe = popen(("{ " + command + "; } 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char chunk[4096];
  // The text is appended, so a caller that uses one string for several commands finds the earlier
  // output still in it unless it clears the string.
  for (std::size_t n; (n = fread(chunk, 1, sizeof(chunk), pipe)) > 0;) output->append(chunk, n);
  const int status = pclose(pipe);
  // -1 means that the shell itself was ended by a signal. A signal that ends a command inside it
  // shows as the shell's usual 128 plus the signal number.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as empty text, so callers check for lines before they use
  // front() or back().
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> SplitLines(const std::string& text) {
  // Only text that ends in a newline becomes a line: "a\nb" gives just "a", and empty text gives
  // no lines. Empty lines in between are kept, and so are carriage returns.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// What an XML parser, in nmap's terms, reads of the file: a line per host, then the run's counts
// (tests/tools/check_nmap_xml.py).
std::string CheckedXml(const std::string& path) {
  // The checker is found relative to this source file, so the path that the compiler was given
  // must still lead there when the test runs.
  std::string here = __FILE__;
  here = here.substr(0, here.rfind('/'));
  std::string out;
  // The status is not looked at: Shell() also collects standard error, so a failed parse shows up
  // as text that does not match the expected lines.
  Shell("python3 '" + here + "/../tools/check_nmap_xml.py' '" + path + "'", &out);
  return out;
}

// A file of the test's own beside the build's others, shared with the Wine prefix.
std::string TestFile(Host host, const std::string& name) {
  // The host's name at the end keeps the native and the Wine run of one test from writing over
  // each other's files.
  return std::string(VORAD_NATIVE_BUILD) + "/tests/system/" + name + "-" + HostName(host);
}

TEST_P(SearchTest, ScanListsExactlyTheSimulatedDevicesAsJson) {
  Simulator sim({"--answer", "127.90.0.7", "--answer", "127.90.0.8", "--answer", "127.90.1.9"});
  HostRun run = Scan({"--json", "-n", "--timeout", "150", "127.90.0.0/24",
                      "127.90.1.0/255.255.255.0", "127.90.2.1"});
  sim.Stop();
  EXPECT_EQ(run.exit_code, 0);
  JsonScan scan = ParseJsonLines(run);
  EXPECT_EQ(scan.addresses, (std::vector<std::string>{"127.90.0.7", "127.90.0.8", "127.90.1.9"}));
  for (const json& d : scan.devices) {
    // With -n the name is null and the lookup is "off"; a lookup that was tried and found nothing
    // also gives null, but is told as "failed".
    EXPECT_TRUE(d["name"].is_null()) << d;
    EXPECT_EQ(d["name_lookup"], "off");
    EXPECT_EQ(d["community"], "mirtle");
  }
  // Each /24 gives 254 addresses, its first and last left out, whether the mask is written as a
  // length or in dotted form: 254 + 254 + 1 = 509.
  EXPECT_EQ(scan.start["addresses"], 509);
  EXPECT_EQ(scan.start["threads"], 256) << "vorad-scan's own effort";
  EXPECT_EQ(scan.start["tries"], 2);
  EXPECT_EQ(scan.start["timeout_ms"], 150);
  EXPECT_EQ(scan.summary["devices"], 3);
  EXPECT_EQ(scan.summary["addresses_probed"], 509);
  EXPECT_EQ(scan.summary["addresses_exact"], true);
  EXPECT_EQ(scan.summary["result"], 0);
  EXPECT_EQ(scan.summary["interrupted"], false);
}

// The namespace's hosts file names 127.92.0.5 with a UTF-8 name; 127.92.0.7 has none.
TEST_P(SearchTest, ScanPassesUtf8NamesAndTellsAMissingNameAsNull) {
  Simulator sim({"--answer", "127.92.0.5", "--answer", "127.92.0.6", "--answer", "127.92.0.7"});
  // Names are looked up unless -n says otherwise.
  HostRun run = Scan({"--json", "--timeout", "150", "127.92.0.5-7"});
  sim.Stop();
  EXPECT_EQ(run.exit_code, 0);
  JsonScan scan = ParseJsonLines(run);
  std::map<std::string, json> by_address;
  for (const json& d : scan.devices) by_address[d["address"]] = d;
  // This must stop the test: the subscripts below would create a null entry for an address that is
  // missing, and its "name" would then pass the check for null.
  ASSERT_EQ(by_address.size(), 3u) << ::testing::PrintToString(run.lines);
  EXPECT_EQ(by_address["127.92.0.5"]["name"], "caf\xc3\xa9-druck.test");
  EXPECT_EQ(by_address["127.92.0.6"]["name"], "plain-name.test");
  EXPECT_TRUE(by_address["127.92.0.7"]["name"].is_null());
  EXPECT_EQ(by_address["127.92.0.7"]["name_lookup"], "failed");
  EXPECT_EQ(by_address["127.92.0.5"]["name_lookup"], "found");
}

// Names, ranges, a targets file, exclusions and an exclusion file, checked by what the simulator
// received: a range probes every address that it names, ends included, and an address that two
// targets name is probed once.
TEST_P(SearchTest, ScanTakesTargetsAsUsersWriteThemAndNeverProbesExcludedOnes) {
  const std::string list = TestFile(GetParam(), "targets.txt");
  const std::string skip = TestFile(GetParam(), "skip.txt");
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // scan reads the file. The comment after the address and the one on a line of its own are part
  // of what is tested.
  std::ofstream(list) << "# from a file\n127.84.0.200   # the plotter\n127.84.0.9\n";
  std::ofstream(skip) << "127.84.0.13  # never this one\n";
  Simulator sim({"--answer", "127.84.0.3", "--answer", "127.84.0.8", "--answer", "127.84.0.9",
                 "--answer", "127.84.0.15", "--answer", "127.84.0.200"});
  HostRun run = Scan({"--json", "-n", "--timeout", "150", "prn-03", "127.84.0.8-15", "127.84.0.3",
                      "--exclude", "prn-12", "-iL", list, "--excludefile", skip});
  auto counts = sim.Stop();
  std::remove(list.c_str());
  std::remove(skip.c_str());
  EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run.lines);
  JsonScan scan = ParseJsonLines(run);
  EXPECT_EQ(scan.addresses, (std::vector<std::string>{"127.84.0.15", "127.84.0.200", "127.84.0.3",
                                                      "127.84.0.8", "127.84.0.9"}));
  EXPECT_EQ(counts["probes 127.84.0.8"], 1) << "the range's first address";
  EXPECT_EQ(counts["probes 127.84.0.15"], 1) << "the range's last address";
  EXPECT_EQ(counts["probes 127.84.0.3"], 1) << "named twice, probed once";
  EXPECT_EQ(counts["probes 127.84.0.9"], 1) << "in the range and the file, probed once";
  EXPECT_EQ(counts["probes 127.84.0.12"], 0) << "excluded";
  EXPECT_EQ(counts["probes 127.84.0.13"], 0) << "excluded by the file";
  // An address that answers gets one probe, because its first try succeeds; only a silent one uses
  // up both default tries.
  EXPECT_EQ(counts["probes 127.84.0.10"], 2) << "two tries of a silent address";
  EXPECT_EQ(counts["probes 127.84.0.7"], 0) << "outside the range";
  EXPECT_EQ(counts["probes 127.84.0.16"], 0) << "outside the range";
  EXPECT_EQ(scan.summary["addresses_probed"], 8) << "prn-03, .8 to .15 but .12 and .13, .200";
}

// -sL tells the addresses in the order of the sweep and sends nothing.
TEST_P(SearchTest, ScanListsItsTargetsWithoutSendingAnything) {
  Simulator sim({"--answer", "127.95.0.9"});
  HostRun run =
      Scan({"-sL", "127.95.0.8-15", "127.95.0.10", "127.95.0.0/30", "--exclude", "127.95.0.12"});
  auto counts = sim.Stop();
  EXPECT_EQ(run.exit_code, 0);
  // The order is that of the targets as given, not of the addresses. The range gives .8 to .15
  // without the excluded .12, the separate .10 adds nothing new, and the /30 comes last with its
  // two inner addresses, .1 and .2.
  EXPECT_EQ(run.lines, (std::vector<std::string>{"127.95.0.8", "127.95.0.9", "127.95.0.10",
                                                 "127.95.0.11", "127.95.0.13", "127.95.0.14",
                                                 "127.95.0.15", "127.95.0.1", "127.95.0.2"}));
  EXPECT_EQ(CountWithPrefix(counts, "probes "), 0) << ::testing::PrintToString(counts);
}

TEST_P(SearchTest, ScanRefusesBadTargetsInTheLibrarysTerms) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"192.168.1.0/16"}, "vorad-scan: '192.168.1.0/16': the mask 255.255.0.0 is too short"},
      {{"no-such-printer.test"},
       "vorad-scan: 'no-such-printer.test': the host name does not resolve"},
      {{"010.0.0.8"}, "vorad-scan: '010.0.0.8': the octet '010' has a leading zero"},
      {{"--frobnicate", "127.0.0.1"}, "vorad-scan: unknown option '--frobnicate'\n"},
      {{"--time", "5", "127.0.0.1"},
       "vorad-scan: unknown option '--time'; did you mean '--timeout'?\n"},
      {{"127.0.0.1,127.0.0.2/33"}, "vorad-scan: '127.0.0.2/33': the prefix length must be"},
      {{"224.0.0.1"}, "vorad-scan: '224.0.0.1': 224.0.0.1 is a multicast address"},
      {{"--timeout", "2", "127.0.0.1"},
       "vorad-scan: --timeout 2: 2 ms is shorter than any network answers; write 2s for seconds, "
       "or 2ms\n"},
      // Endless files: refused at their first line, quoted in part.
      {{"-sL", "127.0.0.1", "-iL", "/dev/zero"},
       "vorad-scan: /dev/zero: line 1 is longer than 4096 bytes: '\\x00\\x00"},
      // Its first line with a NUL byte or its first word is refused, whichever comes first.
      {{"-sL", "127.0.0.1", "--excludefile", "/dev/urandom"}, "vorad-scan: /dev/urandom: "},
  };
  for (const Case& c : cases) {
    std::string command = ScanShellCommand();
    for (const std::string& a : c.args) command += " '" + a + "'";
    std::string output;
    EXPECT_EQ(Shell(command, &output), 2) << command;
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());  // Windows' lines
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_LT(output.size(), 400u) << output;
  }
}

// The exit code follows the shell's convention of 128 plus the signal number: SIGINT is 2 and
// gives 130, SIGTERM is 15 and gives 143.
struct SignalCase {
  int signal_number, exit_code;
};

TEST_P(SearchTest, InterruptedOrTerminatedScanKeepsWhatItFoundAndSaysSo) {
  if (GetParam() == Host::kWine) GTEST_SKIP() << "Ctrl-C and SIGTERM are Linux signals here";
  for (SignalCase c : {SignalCase{SIGINT, 130}, SignalCase{SIGTERM, 143}}) {
    Simulator sim({"--answer", "127.91.0.3"});
    // One thread and a timeout of 100 ms make the sweep slow enough to be caught midway. The
    // addresses .1 and .2 time out first, so .3 answers after about 200 ms, well before the signal
    // at 1500 ms.
    HostRun run = Scan(
        {"--json", "-n", "--threads", "1", "--retries", "1", "--timeout", "100", "127.91.0.0/24"},
        1500, c.signal_number);
    auto counts = sim.Stop();
    EXPECT_EQ(run.exit_code, c.exit_code);
    JsonScan scan = ParseJsonLines(run);
    EXPECT_EQ(scan.addresses, (std::vector<std::string>{"127.91.0.3"}));
    EXPECT_EQ(scan.summary["interrupted"], true);
    EXPECT_EQ(scan.summary["addresses_exact"], false) << "a count from the progress records";
    // About 15 of 254 were probed in 1.5 s; the count is never more than was sent.
    int sent = 0;
    // rfind with position 0 can match only at the start, so this adds up the counts whose key
    // begins with the prefix and passes over whatever else the simulator counted.
    for (const auto& [key, n] : counts) sent += key.rfind("probes 127.91.0.", 0) == 0 ? n : 0;
    const int probed = scan.summary["addresses_probed"];
    EXPECT_GE(probed, 3);
    EXPECT_LE(probed, sent + 1) << "the count allows for one probe started but not yet sent";
    EXPECT_LT(probed, 254);
  }
}

// Ctrl-C ends the scan at once, however long the probe in flight would wait: one stops the search
// (StopSearch ends the probe's wait), and a second one soon after is the same request. Either way
// the private log folder goes.
TEST_P(SearchTest, ScanEndsAtOnceOnInterruptWithALongTimeout) {
  if (GetParam() == Host::kWine) GTEST_SKIP() << "Ctrl-C is a Linux signal here";
  for (const char* interrupts : {"kill -INT $p;", "kill -INT $p; sleep 0.5; kill -INT $p;"}) {
    SCOPED_TRACE(interrupts);
    const std::string runtime = std::string(VORAD_NATIVE_BUILD) + "/tests/system/runtime-interrupt";
    std::string output;
    // The folder starts out empty, so whatever is found in it afterwards was left by this scan.
    ASSERT_EQ(Shell("rm -rf '" + runtime + "' && mkdir '" + runtime + "'", &output), 0);
    const auto start = std::chrono::steady_clock::now();
    // The scan runs in the background so that the shell can signal it by its process number, and
    // wait makes the scan's status that of the whole line. If the scan is already gone at the
    // second kill, that kill merely fails and wait still returns the status.
    const int status = Shell("XDG_RUNTIME_DIR='" + runtime + "' " + ScanShellCommand() +
                                 " --threads 1 --timeout 60000 127.93.0.1 & p=$!; sleep 1; " +
                                 interrupts + " wait $p",
                             &output);
    EXPECT_EQ(status, 130) << output;
    // The probe alone would wait a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << output;
    std::string left;
    Shell("ls -A '" + runtime + "'; rm -rf '" + runtime + "'", &left);
    // Standard error is collected too, so this also fails if the scan removed the runtime folder
    // itself, since ls would then complain.
    EXPECT_EQ(left, "") << "the private log folder is removed";
  }
}

// What the files of a run that ended on a signal hold: the JSON summary, the closed XML, the
// grepable trailer.
void ExpectClosedFiles(const std::string& json_file, const std::string& xml,
                       const std::string& grepable) {
  const std::vector<std::string> json_lines = SplitLines(ReadFile(json_file));
  ASSERT_FALSE(json_lines.empty());
  const json summary = json::parse(json_lines.back(), nullptr, false);
  EXPECT_EQ(summary.value("type", ""), "summary") << json_lines.back();
  EXPECT_EQ(summary.value("interrupted", false), true) << json_lines.back();
  const std::vector<std::string> hosts = SplitLines(CheckedXml(xml));
  ASSERT_FALSE(hosts.empty());
  EXPECT_EQ(hosts.back().rfind("runstats ", 0), 0u) << hosts.back();
  EXPECT_EQ(hosts.back().substr(hosts.back().rfind(' ') + 1), "error") << hosts.back();
  EXPECT_EQ(hosts.size() - 1, summary.value("devices", -1)) << "a host per device counted";
  const std::vector<std::string> lines = SplitLines(ReadFile(grepable));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.at(lines.size() - 2), "# the search was interrupted");
  EXPECT_EQ(lines.back().rfind("# vorad-scan done at ", 0), 0u) << lines.back();
}

// GNU timeout and a control group's kill send SIGTERM twice within moments: that is one request,
// which stops the search and writes every file's end. A signal more than a second after the
// first ends the run at once, even while standard output's reader reads nothing and a device
// line waits to be written there, and still closes the files. Under Wine, SIGINT reaches the
// program as Ctrl-C (and SIGTERM ends the process in Wine itself).
TEST_P(SearchTest, ARepeatedSignalStopsTheScanOnceAndAnEndAtOnceStillClosesTheFiles) {
  const bool native = GetParam() == Host::kNative;
  const std::string kill = native ? "kill -TERM $p; " : "kill -INT $p; ";
  const int exit_code = native ? 143 : 130;
  const std::string json_file = TestFile(GetParam(), "twice.json"),
                    xml = TestFile(GetParam(), "twice.xml"),
                    grepable = TestFile(GetParam(), "twice.gnmap"),
                    pid = TestFile(GetParam(), "twice.pid"),
                    status = TestFile(GetParam(), "twice.status");
  const std::string files = " -oJ '" + json_file + "' -oX '" + xml + "' -oG '" + grepable + "' ";
  // Signals are taken from the start record on (Wine may take seconds to start the program).
  const std::string started =
      "for i in $(seq 300); do [ -s '" + json_file + "' ] && break; sleep 0.1; done; sleep 0.5; ";
  {
    SCOPED_TRACE("two signals 2 ms apart");
    std::string output;
    std::remove(json_file.c_str());
    const int code = Shell(ScanShellCommand() + " -n --threads 4096 --timeout 500" + files +
                               "127.97.0.0/16 >/dev/null & p=$!; " + started + kill +
                               "sleep 0.002; " + kill + "wait $p",
                           &output);
    EXPECT_EQ(code, exit_code) << output;
    ExpectClosedFiles(json_file, xml, grepable);
  }
  {
    SCOPED_TRACE("a second signal 1.5 s after the first, standard output held up");
    Simulator sim({"--answer", "127.98.0.0/20"});
    std::string output;
    // A reader that reads nothing: after 64 KiB of device lines, the next one waits.
    Shell("rm -f '" + status + "' '" + json_file + "'; ( " + ScanShellCommand() +
              " -n --threads 256 --timeout 500" + files + "127.98.0.0/20 2>/dev/null & echo $! >'" +
              pid + "'; wait $!; echo $? >'" + status +
              "' ) 2>/dev/null | sleep 40 >/dev/null 2>&1 & r=$!; " + started +
              "sleep 1.5; p=$(cat '" + pid + "'); " + kill + "sleep 1.5; " + kill +
              "for i in $(seq 100); do [ -s '" + status + "' ] && break; sleep 0.1; done; kill $r",
          &output);
    sim.Stop();
    EXPECT_EQ(ReadFile(status), std::to_string(exit_code) + "\n")
        << "ended at once, without its reader";
    ExpectClosedFiles(json_file, xml, grepable);
    const std::vector<std::string> json_lines = SplitLines(ReadFile(json_file));
    EXPECT_GT(json_lines.size(), 100u) << "the devices before the end stand";
  }
  for (const std::string& file : {json_file, xml, grepable, pid, status}) std::remove(file.c_str());
}

// A device that answers every probe twice, and a flood of forged answers from a few addresses
// of the range: each address is listed once, on the screen, in the count and in every file. The
// flood ends some way before the sweep (about 1.6 s), so that a build that reads more slowly than
// it comes (Windows Sockets under Wine) has read it all by the end and the search succeeds.
TEST_P(SearchTest, ADeviceIsListedOnceHoweverOftenItAnswers) {
  Simulator sim({"--answer", "127.96.0.5", "--double", "--flood", "20000", "--flood-from",
                 "127.96.0.8/30", "--flood-seconds", "1"});
  const std::string xml = TestFile(GetParam(), "once.xml"),
                    grepable = TestFile(GetParam(), "once.gnmap"),
                    json_file = TestFile(GetParam(), "once.json");
  HostRun run = Scan({"-n", "--threads", "1", "--retries", "1", "--timeout", "150", "-oX", xml,
                      "-oG", grepable, "-oJ", json_file, "127.96.0.0/28"});
  auto counts = sim.Stop();
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_GT(CountWithPrefix(counts, "flood "), 0);
  int flooded = 0;
  for (const auto& [key, n] : counts) flooded += key.rfind("flood ", 0) == 0 ? n : 0;
  EXPECT_GT(flooded, 1000) << "the flood came";

  std::vector<std::string> shown;
  for (const std::string& l : run.lines) {
    if (l.rfind("127.96.0.", 0) == 0) shown.push_back(l.substr(0, l.find(' ')));
  }
  std::vector<std::string> distinct = shown;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // Under Wine the flood may crowd the printer's own answers out; some device is found.
  ASSERT_FALSE(distinct.empty());
  for (const std::string& a : distinct) {
    EXPECT_TRUE(a == "127.96.0.5" || a == "127.96.0.8" || a == "127.96.0.9" || a == "127.96.0.10" ||
                a == "127.96.0.11")
        << a;
  }
  // Each address as it came, and again in the table by address when the order was another.
  EXPECT_TRUE(shown.size() == distinct.size() || shown.size() == 2 * distinct.size())
      << ::testing::PrintToString(shown);
  const std::string count = std::to_string(distinct.size()) + " device";
  EXPECT_EQ(run.lines.back().rfind(count, 0), 0u) << run.lines.back();

  HostRun from_file;
  from_file.lines = SplitLines(ReadFile(json_file));
  JsonScan scan = ParseJsonLines(from_file);
  EXPECT_EQ(scan.addresses, distinct);
  EXPECT_EQ(scan.summary["devices"], distinct.size());
  std::vector<std::string> hosts = SplitLines(CheckedXml(xml));
  ASSERT_FALSE(hosts.empty());
  hosts.pop_back();
  std::vector<std::string> addresses;
  for (const std::string& h : hosts) addresses.push_back(h.substr(0, h.find('\t')));
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, distinct);
  std::vector<std::string> grepped;
  for (const std::string& l : SplitLines(ReadFile(grepable))) {
    if (l.rfind("Host: ", 0) == 0 && l.find("\tPorts: ") != std::string::npos) {
      grepped.push_back(l.substr(6, l.find(' ', 6) - 6));
    }
  }
  std::sort(grepped.begin(), grepped.end());
  EXPECT_EQ(grepped, distinct);
  for (const std::string& file : {xml, grepable, json_file}) std::remove(file.c_str());
}

TEST_P(SearchTest, AWriteErrorOnStandardOutputFailsTheScanWithAMessage) {
  // The mode goes into the command unquoted, so the shell splits "-oX -" into two arguments.
  // Writing to /dev/full fails as on a full disk. No simulator runs here, so the error must be
  // told even when no device was found.
  for (const char* mode : {"--json", "-n", "-oX -"}) {
    std::string output;
    EXPECT_EQ(
        Shell(ScanShellCommand() + " " + mode + " --timeout 100 127.93.0.0/30 >/dev/full", &output),
        1);
    EXPECT_NE(output.find("vorad-scan: cannot write to standard output"), std::string::npos)
        << output;
  }
  // And so on a file.
  std::string output;
  EXPECT_EQ(Shell(ScanShellCommand() + " -n -oG /dev/full --timeout 100 127.93.0.0/30", &output),
            1);
  EXPECT_NE(output.find("vorad-scan: cannot write to /dev/full: "), std::string::npos) << output;
}

// Standard output on a pipe whose reader prints to the terminal of standard error: no device
// line may land behind the progress bar.
TEST_P(SearchTest, DeviceLinesNeverLandOnTheProgressBar) {
  if (GetParam() == Host::kWine) GTEST_SKIP() << "a pseudo-terminal of Linux";
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "needs script (util-linux)";
  Simulator sim({"--answer", "127.94.0.20", "--answer", "127.94.0.90", "--answer", "127.94.0.200",
                 "--delay", "50"});
  // With the pipe, the program's standard output is no terminal while its standard error still is;
  // without it both are the terminal. In the piped round the status is that of cat, so there only
  // the checks on the text speak for the scan.
  for (const char* pipe : {" | cat", ""}) {
    std::string output;
    const std::string scan =
        ScanShellCommand() + " -n --threads 8 --retries 1 --timeout 100 127.94.0.0/24" + pipe;
    // script gives the command a pseudo-terminal, and its -e passes the command's exit status on.
    // The command stands in double quotes, so it must not contain any.
    ASSERT_EQ(Shell("script -qec \"" + scan + "\" /dev/null", &output), 0) << output;
    int devices = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = output.substr(start, end - start);
      // The terminal turns "\n" into "\r\n". Left in place, this return would be the last one in
      // the line, and the text taken after it below would be empty.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find("127.94.0.") == std::string::npos || line.find("Searching") == 0) continue;
      // What the terminal shows of the line: the text after its last return or blanking.
      std::size_t cut = line.find_last_of('\r');
      std::string shown = cut == std::string::npos ? line : line.substr(cut + 1);
      if (shown.rfind("\033[K", 0) == 0) shown = shown.substr(3);
      EXPECT_EQ(shown.rfind("127.94.0.", 0), 0u) << "glued" << pipe << ": " << line;
      ++devices;
    }
    // Exactly three, because the answers come in address order and no second table follows: with 8
    // threads the sweep needs many rounds of timeouts between .20, .90 and .200.
    EXPECT_EQ(devices, 3) << output;
    // Without a bar on the screen, the checks above would pass without having tested anything.
    EXPECT_TRUE(std::regex_search(output, std::regex("[0-9]%"))) << "no progress shown" << output;
  }
  sim.Stop();
}

// At 40 columns every redraw of the bar fits on its line, so that none leaves a line behind.
TEST_P(SearchTest, TheBarFitsANarrowTerminal) {
  if (GetParam() == Host::kWine) GTEST_SKIP() << "a pseudo-terminal of Linux";
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "needs script (util-linux)";
  Simulator sim({"--answer", "127.94.0.20", "--answer", "127.94.0.90"});
  std::string output;
  // stty runs inside the pseudo-terminal and sets its width before the scan starts. The scan is
  // the last command, so the status checked below is its own.
  const std::string scan = "stty cols 40 rows 24; " + ScanShellCommand() +
                           " -n --threads 8 --retries 1 --timeout 100 127.94.0.0/24";
  ASSERT_EQ(Shell("script -qec \"" + scan + "\" /dev/null", &output), 0) << output;
  sim.Stop();
  // Matches a redraw with or without the bracketed bar, such as "[##..]   42% ..." or " 42% ...",
  // so that device lines and the summary are not measured.
  const std::regex bar(R"(^(\[[#.]+\]  )? *[0-9]+%.*)");
  int redraws = 0;
  for (const std::string& line : SplitLines(output)) {
    // A redraw begins after a return, so each line is cut at its returns and the text before the
    // first one is skipped. The return that ends a line leaves an empty piece, which the pattern
    // does not match.
    std::size_t start = line.find('\r');
    while (start != std::string::npos) {
      const std::size_t end = line.find('\r', start + 1);
      std::string piece = line.substr(start + 1, end == std::string::npos ? end : end - start - 1);
      if (piece.rfind("\033[K", 0) == 0) piece = piece.substr(3);
      if (std::regex_match(piece, bar)) {
        // One column stays free, because a line that fills all 40 can move the cursor on to the
        // next.
        EXPECT_LE(piece.size(), 39u) << "wraps at 40 columns: " << piece;
        ++redraws;
      }
      start = end;
    }
  }
  // Guards against a pattern that no longer matches the bar. 254 addresses at 8 a time take about
  // 32 rounds of 100 ms, some 3 s, which leaves time for far more than ten redraws.
  EXPECT_GE(redraws, 10) << output;
}

// The files of -oX, -oG, -oJ and -oN, each read back as its readers read it, while the screen
// keeps its own text; then the XML on standard output.
TEST_P(SearchTest, ScanWritesNmapsFormatsBesideTheScreen) {
  // The community name carries an escape sequence and a bell, to show that a device cannot send
  // control bytes to the terminal or into the text files. Under Wine the usual name stays.
  if (GetParam() == Host::kNative) SetCommunityName("lab\x1b[31m\x07");
  Simulator sim({"--answer", "127.92.0.5", "--answer", "127.92.0.6", "--answer", "127.92.0.7"});
  const std::string xml = TestFile(GetParam(), "out.xml"),
                    grepable = TestFile(GetParam(), "out.gnmap"),
                    json_lines = TestFile(GetParam(), "out.json"),
                    normal = TestFile(GetParam(), "out.nmap");
  HostRun run = Scan({"--timeout", "150", "-oX", xml, "-oG", grepable, "-oJ", json_lines, "-oN",
                      normal, "127.92.0.5-7", "127.92.0.1"});
  EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run.lines);
  const std::string community = GetParam() == Host::kNative ? "lab\\x1b[31m\\x07" : "mirtle";

  // The screen: its heading, a line per device as it came, the table by address when they came
  // in another order, the summary.
  EXPECT_EQ(run.lines.at(0).rfind("Searching with 256 probes at once", 0), 0u);
  std::vector<std::string> shown;
  for (const std::string& l : run.lines) {
    if (l.rfind("127.92.0.", 0) == 0) shown.push_back(l.substr(0, l.find(' ')));
  }
  const std::vector<std::string> by_address = {"127.92.0.5", "127.92.0.6", "127.92.0.7"};
  // Three lines are the live ones alone, six are the live ones and the table. Any other number
  // must stop the test here, because the ranges below reach three entries past the start.
  ASSERT_TRUE(shown.size() == 3 || shown.size() == 6) << ::testing::PrintToString(run.lines);
  std::vector<std::string> live(shown.begin(), shown.begin() + 3);
  if (shown.size() == 6) {
    EXPECT_EQ(std::vector<std::string>(shown.begin() + 3, shown.end()), by_address);
    EXPECT_NE(live, by_address) << "the table by address follows only when the order was another";
  } else {
    EXPECT_EQ(live, by_address) << "the lines came by address: no second table";
  }
  // The live order may vary from run to run; sorted, the lines must still name each device exactly
  // once.
  std::sort(live.begin(), live.end());
  EXPECT_EQ(live, by_address);
  EXPECT_EQ(run.lines.back().rfind("3 devices found in", 0), 0u) << run.lines.back();

  std::vector<std::string> hosts = SplitLines(CheckedXml(xml));
  ASSERT_FALSE(hosts.empty());
  // The numbers are hosts up, hosts down and the total: 3 + 1 = 4. The scan on standard output at
  // the end leaves the silent address out and gives 3, 0 and 3.
  EXPECT_EQ(hosts.back(), "runstats 3 1 4 success");
  hosts.pop_back();
  std::sort(hosts.begin(), hosts.end());
  EXPECT_EQ(hosts,
            (std::vector<std::string>{"127.92.0.5\tcaf\xc3\xa9-druck.test\topen",
                                      "127.92.0.6\tplain-name.test\topen", "127.92.0.7\t\topen"}));

  std::vector<std::string> lines = SplitLines(ReadFile(grepable));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines.front().rfind("# vorad-scan 0.", 0), 0u) << lines.front();
  EXPECT_NE(lines.back().find(" -- 4 IP addresses (3 hosts up) scanned in "), std::string::npos)
      << lines.back();
  std::vector<std::string> read;
  const std::regex host(
      R"(Host: ([0-9.]+) \(([^\t]*)\)\tPorts: 9200/open/udp//vorad-printer///\tCommunity: (.*))");
  for (const std::string& l : lines) {
    std::smatch m;
    if (std::regex_match(l, m, host))
      read.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
  }
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, (std::vector<std::string>{"127.92.0.5 caf\xc3\xa9-druck.test " + community,
                                            "127.92.0.6 plain-name.test " + community,
                                            "127.92.0.7  " + community}));

  // Only the lines are filled in, which is all that ParseJsonLines() reads; the file thus has to
  // keep the same order of records as standard output.
  HostRun from_file;
  from_file.lines = SplitLines(ReadFile(json_lines));
  JsonScan scan = ParseJsonLines(from_file);
  EXPECT_EQ(scan.addresses, (std::vector<std::string>{"127.92.0.5", "127.92.0.6", "127.92.0.7"}));
  if (GetParam() == Host::kNative) {
    EXPECT_EQ(scan.devices.at(0)["community"], "lab\x1b[31m\x07") << "JSON keeps its own escapes";
  }

  // The normal output: the command, the heading, the table by address, the totals.
  lines = SplitLines(ReadFile(normal));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front().rfind("# vorad-scan 0.", 0), 0u);
  EXPECT_EQ(lines.at(1).rfind("Searching with 256 probes at once", 0), 0u);
  // These rows are compared without sorting: the file must hold one table, already in address
  // order, and no live lines.
  std::vector<std::string> rows;
  for (const std::string& l : lines) {
    if (l.rfind("127.92.0.", 0) == 0) rows.push_back(l.substr(0, l.find(' ')));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"127.92.0.5", "127.92.0.6", "127.92.0.7"}));
  EXPECT_NE(lines.back().find("(3 hosts up)"), std::string::npos);

  for (const std::string& file : {xml, grepable, normal}) {
    const std::string text = ReadFile(file);
    // The carriage return is included because the progress bar redraws with it; nothing of the bar
    // may get into a file.
    EXPECT_EQ(text.find_first_of("\x1b\x07\r"), std::string::npos) << "an escape byte in " << file;
    std::remove(file.c_str());
  }
  std::remove(json_lines.c_str());

  // XML on standard output, in place of the text.
  HostRun piped = Scan({"-n", "--timeout", "150", "-oX", "-", "127.92.0.5-7"});
  sim.Stop();
  EXPECT_EQ(piped.exit_code, 0);
  std::string text;
  // Scan() hands the output back as lines, so they are joined again and written to a file for the
  // checker, which takes a path. The first file of that name was removed above.
  for (const std::string& l : piped.lines) text += l + "\n";
  std::ofstream(xml) << text;
  hosts = SplitLines(CheckedXml(xml));
  std::remove(xml.c_str());
  ASSERT_FALSE(hosts.empty()) << text;
  EXPECT_EQ(hosts.back(), "runstats 3 0 3 success") << text;
}

// nmap's consumers read the files: every host in address order whatever order they came in (the
// JSON lines keep theirs), the grepable Status lines that scripts copied from nmap find, and a
// stylesheet line.
TEST_P(SearchTest, FilesListHostsByAddressAsNmapsConsumersReadThem) {
  Simulator sim({"--answer", "127.96.0.99", "--answer", "127.96.0.10", "--answer", "127.96.0.7"});
  const std::string base = TestFile(GetParam(), "by-address");
  HostRun run = Scan({"-n", "--timeout", "150", "--stylesheet", "report.xsl", "-oA", base,
                      "127.96.0.99", "127.96.0.10", "127.96.0.7"});
  EXPECT_EQ(run.exit_code, 0) << ::testing::PrintToString(run.lines);
  const std::string by_address = "127.96.0.7\n127.96.0.10\n127.96.0.99\n";

  std::string xml_hosts;
  for (const std::string& l : SplitLines(CheckedXml(base + ".xml"))) {
    if (l.rfind("127.96.0.", 0) == 0) xml_hosts += l.substr(0, l.find('\t')) + "\n";
  }
  EXPECT_EQ(xml_hosts, by_address);
  EXPECT_NE(
      ReadFile(base + ".xml").find("<?xml-stylesheet href=\"report.xsl\" type=\"text/xsl\"?>"),
      std::string::npos);

  for (const std::string& idiom : {"grep 'Status: Up' '" + base + ".gnmap' | cut -d' ' -f2",
                                   "awk '/Up$/{print $2}' '" + base + ".gnmap'"}) {
    std::string found;
    EXPECT_EQ(Shell(idiom, &found), 0);
    EXPECT_EQ(found, by_address) << idiom;
  }
  std::string rows;
  for (const std::string& l : SplitLines(ReadFile(base + ".nmap"))) {
    if (l.rfind("127.96.0.", 0) == 0) rows += l.substr(0, l.find(' ')) + "\n";
  }
  EXPECT_EQ(rows, by_address);

  if (GetParam() == Host::kNative && access("/usr/share/nmap/nmap.xsl", R_OK) == 0) {
    // nmap's own stylesheet where it is installed, unless told otherwise.
    Scan({"-n", "--timeout", "150", "-oX", base + ".xml", "127.96.0.7"});
    EXPECT_NE(ReadFile(base + ".xml").find("href=\"file:///usr/share/nmap/nmap.xsl\""),
              std::string::npos);
    Scan({"-n", "--timeout", "150", "--no-stylesheet", "-oX", base + ".xml", "127.96.0.7"});
    EXPECT_EQ(ReadFile(base + ".xml").find("xml-stylesheet"), std::string::npos);
  }
  sim.Stop();
  for (const char* ext : {".xml", ".gnmap", ".nmap"}) std::remove((base + ext).c_str());
}

// Ctrl-C within the first window of a /16: the addresses whose probes had started are the total,
// those that did not answer are down.
TEST_P(SearchTest, AnInterruptedScanCountsTheAddressesStartedAsTheTotal) {
  if (GetParam() == Host::kWine) GTEST_SKIP() << "Ctrl-C is a Linux signal here";
  Simulator sim({"--answer", "127.97.0.3"});
  const std::string xml = TestFile(GetParam(), "interrupted.xml");
  HostRun run = Scan({"-n", "--timeout", "1s", "-oX", xml, "127.97.0.0/16"}, 2000, SIGINT);
  auto counts = sim.Stop();
  EXPECT_EQ(run.exit_code, 130);
  int sent = 0;
  for (const auto& [key, n] : counts) sent += key.rfind("probes 127.97.", 0) == 0 ? n : 0;
  const std::vector<std::string> lines = SplitLines(CheckedXml(xml));
  std::remove(xml.c_str());
  ASSERT_FALSE(lines.empty());
  int up = -1, down = -1, total = -1;
  char exit_text[16] = {};
  ASSERT_EQ(
      std::sscanf(lines.back().c_str(), "runstats %d %d %d %15s", &up, &down, &total, exit_text), 4)
      << lines.back();
  EXPECT_EQ(up, 1);
  EXPECT_GE(total, 256) << "the first window of 256 probes had started";
  EXPECT_LE(total, sent + 1);
  EXPECT_EQ(down, total - up);
  EXPECT_STREQ(exit_text, "error");
}

// --local searches each interface's own network with its real prefix, loopback left out: the
// namespace's 198.51.100.0/24, and a 10.1.2.0/24 whose class network would be a /8.
TEST_P(SearchTest, LocalListsTheInterfacesNetworks) {
  if (!std::getenv("VORAD_TEST_NETNS")) GTEST_SKIP() << "needs the test's network namespace (root)";
  std::string output;
  ASSERT_EQ(Shell("ip addr add 10.1.2.3/24 dev vorad0", &output), 0) << output;
  HostRun run = Scan({"--local", "-sL"});
  Shell("ip addr del 10.1.2.3/24 dev vorad0", &output);
  EXPECT_EQ(run.exit_code, 0);
  std::vector<std::string> expected;
  for (const char* network : {"10.1.2.", "198.51.100."}) {
    for (int i = 1; i <= 254; ++i) expected.push_back(network + std::to_string(i));
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> listed = run.lines;
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);
}

// nmap's octet forms, in arguments and in -iL files, each address once; a comma between whole
// addresses still separates them.
TEST_P(SearchTest, ScanTakesNmapsOctetForms) {
  const std::string list = TestFile(GetParam(), "octets.txt");
  std::ofstream(list) << "127.95.0.9,10 127.95.3.*,1   # a list, and a star\n";
  HostRun run = Scan({"-sL", "127.95.0.1-3,9", "127.95.1-2.5", "127.95.4.1,127.95.4.2", "-iL", list,
                      "--exclude", "127.95.0.2,127.95.3.2-255"});
  std::remove(list.c_str());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "127.95.0.1", "127.95.0.3", "127.95.0.9", "127.95.1.5", "127.95.2.5",
                           "127.95.4.1", "127.95.4.2", "127.95.0.10", "127.95.3.0", "127.95.3.1"}));
}

// nmap's habits: harmless options are taken with a line of what they mean here; those that
// cannot apply are refused with the reason.
TEST_P(SearchTest, ScanTakesNmapsHarmlessOptionsAndSaysWhatTheyMean) {
  std::string output;
  EXPECT_EQ(Shell(ScanShellCommand() +
                      " -sL -sU -p 9200 -Pn --open --reason -T4 --max-rate 100 127.95.0.1",
                  &output),
            0)
      << output;
  for (const char* line :
       {"-sU: vorad-scan's probe is always a UDP datagram", "-Pn: vorad-scan never pings first",
        "-T4 (aggressive): 512 probes at once, 300 ms per try, 2 tries", "127.95.0.1"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << " in " << output;
  }
  output.clear();
  EXPECT_EQ(Shell(ScanShellCommand() + " -e eth0 127.95.0.1", &output), 2);
  EXPECT_NE(output.find("the library picks its own source address"), std::string::npos) << output;
}

// Without --log the library's reason is quoted from a log of vorad-scan's own, removed after.
TEST_P(SearchTest, AFailedStartSaysWhyAndLocalRefusesLoopbackOnly) {
  if (GetParam() == Host::kWine) GTEST_SKIP() << "the private log folder is a Linux feature";
  // A namespace with loopback alone and a host name that nothing resolves.
  const std::string isolated =
      "unshare --net --uts sh -c 'hostname unknown-host-x; exec \"$@\"' sh ";
  const std::string tmp =
      std::string(VORAD_NATIVE_BUILD) + "/tests/system/tmp-" + HostName(GetParam());
  std::string output;
  ASSERT_EQ(Shell("mkdir -p '" + tmp + "'", &output), 0);
  // The second sh in the prefix becomes $0 of the inner shell, and the words of the scan command
  // become "$@". The exec replaces that shell, so the status that comes back is the scan's own.
  EXPECT_EQ(Shell("XDG_RUNTIME_DIR='" + tmp + "' " + isolated + ScanShellCommand() + " 127.0.0.1",
                  &output),
            1);
  EXPECT_NE(output.find("vorad-scan: the search failed: Initialization failure in StartSearch()"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("the host name 'unknown-host-x', which does not resolve"),
            std::string::npos)
      << output;
  std::string left;
  Shell("ls -A '" + tmp + "'", &left);
  EXPECT_EQ(left, "") << "the private log folder is removed";
  Shell("rm -rf '" + tmp + "'", &left);

  // Shell() appends, so without this the text of the first failure would be searched again.
  output.clear();
  EXPECT_EQ(Shell(isolated + ScanShellCommand() + " --local", &output), 2);
  EXPECT_NE(output.find("--local: this machine's only IPv4 network is loopback"), std::string::npos)
      << output;
}

// The demo honours --json: every line is JSON, the UTF-8 name and the unnamed printer included.
TEST_P(SearchTest, DemoWritesJsonLines) {
  if (GetParam() == Host::kWine) GTEST_SKIP() << "the demo runs on Linux";
  HostRun run = Scan({"--demo", "--json"});
  EXPECT_EQ(run.exit_code, 0);
  JsonScan scan = ParseJsonLines(run);
  EXPECT_EQ(scan.devices.size(), 8u);
  std::vector<json> names;
  for (const json& d : scan.devices) names.push_back(d["name"]);
  // Both are looked for anywhere in the list, since devices may come in any order. The unnamed
  // printer must be a JSON null, not an empty string.
  EXPECT_NE(std::find(names.begin(), names.end(), json("caf\xc3\xa9-druck.demo")), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), json(nullptr)), names.end());
}

}  // namespace
}  // namespace vorad::system_test
