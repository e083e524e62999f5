#include "scan_options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace vorad::scan {
namespace {

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ",") + i;
  return out;
}

// The parse as one line: the action, then every setting that differs from its default.
std::string Describe(const CommandLine& line) {
  static const char* const kActions[] = {"run", "demo", "help", "version", "error"};
  std::string out = kActions[line.action];
  if (line.action == CommandLine::kUsageError) return out + ": " + line.error;
  const Settings& s = line.settings;
  if (!s.targets.empty()) out += " targets=" + Join(s.targets);
  if (!s.target_files.empty()) out += " files=" + Join(s.target_files);
  if (!s.discover.empty()) out += " discover=" + Join(s.discover);
  if (!s.exclude.empty()) out += " exclude=" + Join(s.exclude);
  for (auto [on, name] : {std::pair{s.local, "local"},
                          {s.host_masks, "host-masks"},
                          {s.names, "names"},
                          {s.json, "json"},
                          {s.log, "log"}}) {
    if (on) out += std::string(" ") + name;
  }
  if (s.level) out += " level=" + std::to_string(s.level);
  if (s.threads >= 0) out += " threads=" + std::to_string(s.threads);
  if (s.timeout >= 0) out += " timeout=" + std::to_string(s.timeout);
  if (s.retries >= 0) out += " retries=" + std::to_string(s.retries);
  return out;
}

CommandLine Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "vorad-scan");
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

struct LineCase {
  std::vector<const char*> args;
  const char* expected;
};

void PrintTo(const LineCase& c, std::ostream* out) {
  for (const char* a : c.args) *out << a << ' ';
}

class CommandLineForms : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineForms, ParseAsAUserMeansThem) {
  EXPECT_EQ(Describe(Parse(GetParam().args)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineForms,
    ::testing::Values(
        LineCase{{"10.0.0.1"}, "run targets=10.0.0.1"},
        LineCase{{"-n", "-l", "3", "-t", "50", "10.0.0.0/24"},
                 "run targets=10.0.0.0/24 names level=3 threads=50"},
        LineCase{{"--level=3", "--threads=50", "--timeout=200", "--retries=2", "--names", "x"},
                 "run targets=x names level=3 threads=50 timeout=200 retries=2"},
        LineCase{{"-nt", "40", "x"}, "run targets=x names threads=40"},
        LineCase{{"-o", "json", "x"}, "run targets=x json"},
        LineCase{{"--json", "--log", "--host-masks", "x"}, "run targets=x host-masks json log"},
        LineCase{{"--json", "--", "-x", "--names"}, "run targets=-x,--names json"},
        LineCase{{"10.0.0.1,10.0.0.2", "10.0.0.3"}, "run targets=10.0.0.1,10.0.0.2,10.0.0.3"},
        LineCase{{"--discover-mask", "10.0.0.0", "10.1.0.1", "--discover-mask=10.2.0.0"},
                 "run targets=10.1.0.1 discover=10.0.0.0,10.2.0.0"},
        LineCase{{"-iL", "list.txt", "--targets-file=-"}, "run files=list.txt,-"},
        LineCase{{"--", "-iL"}, "run targets=-iL"},
        LineCase{{"--exclude", "10.0.0.5,10.0.0.6", "10.0.0.0/24", "--exclude=10.0.0.9"},
                 "run targets=10.0.0.0/24 exclude=10.0.0.5,10.0.0.6,10.0.0.9"},
        LineCase{{"--local"}, "run local"}, LineCase{{"-h"}, "help"},
        LineCase{{"--help", "--frobnicate"},
                 "error: The following argument was not expected: "
                 "--frobnicate"},
        LineCase{{"-V"}, "version"}, LineCase{{"--version"}, "version"},
        LineCase{{"--demo", "--json"}, "demo json"},
        LineCase{{}, "error: no target: give addresses, networks, ranges or names, or --local"},
        LineCase{{"--names"},
                 "error: no target: give addresses, networks, ranges or names, or --local"},
        LineCase{{"10.0.0.1,,10.0.0.2"},
                 "error: '10.0.0.1,,10.0.0.2': an empty item in a comma-separated list of "
                 "targets"},
        LineCase{{"--level", "11", "x"}, "error: --level: Value 11 not in range 1 to 10"},
        LineCase{{"--threads", "0", "x"}, "error: --threads: Value 0 not in range 1 to 100000"},
        LineCase{{"--timeout", "abc", "x"}, "error: --timeout: Value abc not in range 1 to 600000"},
        LineCase{{"-o", "xml", "x"}, "error: --output: xml not in {json,text}"},
        LineCase{{"--local", "10.0.0.0/24"},
                 "error: --local searches the local network instead of targets: give one or the "
                 "other"},
        LineCase{{"--local", "--exclude", "10.0.0.1"},
                 "error: --exclude cannot keep addresses out of the networks that --local and "
                 "--host-masks learn during the search"}));

// Every option that --help names is one that the parser takes, so that the two cannot drift.
TEST(CommandLineHelp, EveryOptionItNamesIsAccepted) {
  const std::string usage = kUsage;
  const std::regex option(R"((^|[ ,])(--?[a-zA-Z][a-zA-Z-]*))");
  std::set<std::string> named;
  for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it) {
    named.insert((*it)[2]);
  }
  for (const char* expected : {"--names", "-n", "-l", "-t", "-V", "-iL", "--exclude", "-o"}) {
    EXPECT_TRUE(named.count(expected)) << expected;
  }
  for (const std::string& name : named) {
    const CommandLine line = Parse({name.c_str(), "1", "10.0.0.1"});
    EXPECT_EQ(line.error.find("not expected"), std::string::npos) << name << ": " << line.error;
  }
  EXPECT_NE(usage.find("default: 256 probes at once, 500 ms per try, 2 tries"), std::string::npos);

  // The man page and the bash completion know them too.
  for (const char* file : {"/doc/vorad-scan.1", "/doc/vorad-scan.bash-completion"}) {
    std::ifstream in(std::string(VORAD_SOURCE_DIR) + file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty()) << file;
    // Roff's escaped hyphens and font changes read as plain text.
    text = std::regex_replace(std::regex_replace(text, std::regex(R"(\\-)"), "-"),
                              std::regex(R"(\\f[BIRP])"), " ");
    for (const std::string& name : named) {
      EXPECT_TRUE(std::regex_search(text, std::regex("(^|[^a-zA-Z-])" + name + "([^a-zA-Z-]|$)")))
          << file << " lacks " << name;
    }
  }
}

}  // namespace
}  // namespace vorad::scan
