#include "scan_options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "scan_platform.h"

namespace vorad::scan {
namespace {

// The comma goes in only once there is text before it, so "a" and "b" give "a,b", and an empty
// list gives an empty string.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ",") + i;
  return out;
}

// The parse as one line: the action, then every setting that differs from its default.
std::string Describe(const CommandLine& line) {
  static const char* const kActions[] = {"run", "demo", "help", "version", "error"};
  static const char* const kFormatNames[] = {"normal", "xml", "grepable", "json"};
  std::string out = kActions[line.action];
  if (line.action == CommandLine::kUsageError) return out + ": " + line.error;
  const Settings& s = line.settings;
  if (!s.targets.empty()) out += " targets=" + Join(s.targets);
  if (!s.target_files.empty()) out += " files=" + Join(s.target_files);
  if (!s.discover.empty()) out += " discover=" + Join(s.discover);
  if (!s.exclude.empty()) out += " exclude=" + Join(s.exclude);
  if (!s.exclude_files.empty()) out += " exclude-files=" + Join(s.exclude_files);
  for (auto [on, name] : {std::pair{s.local, "local"},
                          {s.host_masks, "host-masks"},
                          {!s.names, "no-names"},
                          {s.log, "log"},
                          {s.list_only, "list"},
                          {s.local_class, "local-class"},
                          {s.append, "append"}}) {
    if (on) out += std::string(" ") + name;
  }
  for (int f = 0; f < kFormats; ++f) {
    if (!s.outputs[f].empty()) out += std::string(" ") + kFormatNames[f] + "=" + s.outputs[f];
  }
  if (s.verbosity) out += " verbosity=" + std::to_string(s.verbosity);
  if (s.level) out += " level=" + std::to_string(s.level);
  if (s.threads >= 0) out += " threads=" + std::to_string(s.threads);
  if (s.timeout_ms >= 0) out += " timeout=" + std::to_string(s.timeout_ms);
  if (s.tries >= 0) out += " tries=" + std::to_string(s.tries);
  if (s.max_rate >= 0) out += " max-rate=" + std::to_string(s.max_rate);
  if (s.stylesheet == Settings::Stylesheet::kNone) out += " no-stylesheet";
  if (s.stylesheet == Settings::Stylesheet::kGiven) out += " stylesheet=" + s.stylesheet_href;
  for (const std::string& note : s.notes) out += " [" + note + "]";
  return out;
}

// Takes the list by value because it adds to it. The pointers are handed on as they are, so the
// strings must outlive the call.
CommandLine Parse(std::vector<const char*> args) {
  // The parser gets its arguments as main would, with the program's name first; without it the
  // first real argument would stand in that place.
  args.insert(args.begin(), "vorad-scan");
  // No null pointer follows the last argument, unlike in main's argv, so the parser has to go by
  // the count.
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

// One row of the table: the arguments without the program name, and the exact line that Describe
// must give for them.
struct LineCase {
  std::vector<const char*> args;
  const char* expected;
};

// GoogleTest finds this by the type's namespace and uses it to show a row in its messages;
// otherwise it would print the struct as raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) {
  for (const char* a : c.args) *out << a << ' ';
}

class CommandLineForms : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineForms, ParseAsAUserMeansThem) {
  // The whole line is compared, so a setting that changes without being asked for fails the row as
  // well as one that is missing.
  EXPECT_EQ(Describe(Parse(GetParam().args)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineForms,
    ::testing::Values(
        LineCase{{"10.0.0.1"}, "run targets=10.0.0.1"},
        // Names are looked up unless -n says no; the last of -n and -R counts.
        LineCase{{"-n", "-l", "3", "-t", "50", "10.0.0.0/24"},
                 "run targets=10.0.0.0/24 no-names level=3 threads=50"},
        LineCase{{"-n", "-R", "x"}, "run targets=x"},
        LineCase{{"--names", "--no-names", "x"}, "run targets=x no-names"},
        LineCase{{"--level=3", "--threads=50", "--timeout=200", "--retries=2", "x"},
                 "run targets=x level=3 threads=50 timeout=200 tries=2"},
        LineCase{{"-nt", "40", "x"}, "run targets=x no-names threads=40"},
        LineCase{{"-t40", "-vv", "x"}, "run targets=x verbosity=2 threads=40"},
        LineCase{{"-q", "x"}, "run targets=x verbosity=-1"},
        // Times: a plain number is milliseconds.
        LineCase{{"--timeout", "500ms", "x"}, "run targets=x timeout=500"},
        LineCase{{"--timeout", "2s", "x"}, "run targets=x timeout=2000"},
        LineCase{{"--timeout=1.5s", "x"}, "run targets=x timeout=1500"},
        LineCase{{"--timeout", "1m", "x"}, "run targets=x timeout=60000"},
        LineCase{{"--timeout", "250", "x"}, "run targets=x timeout=250"},
        LineCase{{"--timeout", "10", "x"}, "run targets=x timeout=10"},
        LineCase{{"--timeout", "2ms", "x"}, "run targets=x timeout=2"},
        // nmap counts the tries after the first.
        LineCase{{"--max-retries", "0", "x"}, "run targets=x tries=1"},
        LineCase{{"--max-retries=3", "x"}, "run targets=x tries=4"},
        LineCase{{"-o", "json", "x"}, "run targets=x json=-"},
        LineCase{{"--json", "--log", "--host-masks", "x"}, "run targets=x host-masks log json=-"},
        LineCase{{"-oN", "a.txt", "-oX", "a.xml", "-oG", "a.gnmap", "-oJ", "a.json", "x"},
                 "run targets=x normal=a.txt xml=a.xml grepable=a.gnmap json=a.json"},
        LineCase{{"-oA", "scan", "x"},
                 "run targets=x normal=scan.nmap xml=scan.xml grepable=scan.gnmap"},
        LineCase{{"-oX", "-", "-oG=hosts.gnmap", "x"}, "run targets=x xml=- grepable=hosts.gnmap"},
        LineCase{{"--json", "-oJ", "-", "x"}, "run targets=x json=-"},
        LineCase{{"-sL", "10.0.0.0/30"}, "run targets=10.0.0.0/30 list"},
        LineCase{{"--list", "--json", "x"}, "run targets=x list json=-"},
        LineCase{{"--json", "--", "-x", "--names"}, "run targets=-x,--names json=-"},
        LineCase{{"10.0.0.1,10.0.0.2", "10.0.0.3"}, "run targets=10.0.0.1,10.0.0.2,10.0.0.3"},
        LineCase{{"--discover-mask", "10.0.0.0", "10.1.0.1", "--discover-mask=10.2.0.0"},
                 "run targets=10.1.0.1 discover=10.0.0.0,10.2.0.0"},
        LineCase{{"-iL", "list.txt", "--targets-file=-"}, "run files=list.txt,-"},
        LineCase{{"--", "-iL"}, "run targets=-iL"},
        LineCase{
            {"--exclude", "10.0.0.5,10.0.0.6", "10.0.0.0/24", "--exclude=10.0.0.9", "--excludefile",
             "skip.txt"},
            "run targets=10.0.0.0/24 exclude=10.0.0.5,10.0.0.6,10.0.0.9 exclude-files=skip.txt"},
        LineCase{{"--local"}, "run local"}, LineCase{{"-h"}, "help"}, LineCase{{"-V"}, "version"},
        LineCase{{"--version"}, "version"}, LineCase{{"--demo", "--json"}, "demo json=-"},
        // Mistakes, in our words, with the option most likely meant.
        LineCase{{"--help", "--frobnicate"}, "error: unknown option '--frobnicate'"},
        LineCase{{"--time", "5", "x"}, "error: unknown option '--time'; did you mean '--timeout'?"},
        LineCase{{"--thread", "8", "x"},
                 "error: unknown option '--thread'; did you mean '--threads'?"},
        LineCase{{"--retires", "2", "x"},
                 "error: unknown option '--retires'; did you mean '--retries'?"},
        LineCase{{"--ex", "10.0.0.1", "x"},
                 "error: unknown option '--ex'; did you mean '--exclude' or '--excludefile'?"},
        LineCase{{"-oZ", "f", "x"},
                 "error: '-o': 'Z' is not json or text; to write a file, give -oN, -oX, -oG, -oJ "
                 "or -oA and the file's name"},
        LineCase{{"-nx", "y"}, "error: unknown option '-x' in '-nx'"},
        LineCase{{"--json=yes", "x"}, "error: option '--json' takes no value"},
        LineCase{{"x", "--timeout"}, "error: option '--timeout' needs a value"},
        LineCase{{"x", "-iL"}, "error: option '-iL' needs a value"},
        LineCase{{"x", "-t"}, "error: option '-t' needs a value"},
        LineCase{{}, "error: no target: give addresses, networks, ranges or names, or --local"},
        LineCase{{"--names"},
                 "error: no target: give addresses, networks, ranges or names, or --local"},
        LineCase{{"10.0.0.1,,10.0.0.2"},
                 "error: '10.0.0.1,,10.0.0.2': an empty item in a comma-separated list of "
                 "targets"},
        LineCase{{"--level", "11", "x"}, "error: '--level': '11' is not a number from 1 to 10"},
        LineCase{{"--threads", "0", "x"},
                 "error: '--threads': '0' is not a number from 1 to 100000"},
        LineCase{{"-t", "12abc", "x"}, "error: '-t': '12abc' is not a number from 1 to 100000"},
        LineCase{{"--max-retries", "100", "x"},
                 "error: '--max-retries': '100' is not a number from 0 to 99"},
        LineCase{{"--retries", "2", "--max-retries", "1", "x"},
                 "error: '--retries' counts every try and '--max-retries' the tries after the "
                 "first: give one of them"},
        LineCase{{"--timeout", "2", "x"},
                 "error: --timeout 2: 2 ms is shorter than any network answers; write 2s for "
                 "seconds, or 2ms"},
        LineCase{{"--timeout", "5.0", "x"},
                 "error: --timeout 5.0: 5.0 ms is shorter than any network answers; write 5.0s "
                 "for seconds, or 5.0ms"},
        LineCase{{"--timeout=9", "x"},
                 "error: --timeout 9: 9 ms is shorter than any network answers; write 9s for "
                 "seconds, or 9ms"},
        LineCase{{"--timeout", "abc", "x"},
                 "error: '--timeout': 'abc' is not a time from 1 ms to 10 min: give milliseconds "
                 "(500) or a unit (500ms, 2s, 1.5s, 1m)"},
        LineCase{{"--timeout", "0.5ms", "x"},
                 "error: '--timeout': '0.5ms' is not a time from 1 ms to 10 min: give "
                 "milliseconds (500) or a unit (500ms, 2s, 1.5s, 1m)"},
        LineCase{{"--timeout", "601s", "x"},
                 "error: '--timeout': '601s' is not a time from 1 ms to 10 min: give "
                 "milliseconds (500) or a unit (500ms, 2s, 1.5s, 1m)"},
        LineCase{{"-o", "xml", "x"},
                 "error: '-o': 'xml' is not json or text; to write a file, give -oN, -oX, -oG, "
                 "-oJ or -oA and the file's name"},
        LineCase{{"-oX", "a.xml", "-oA", "b", "x"},
                 "error: '-oA' and '-oX' both say where the same format goes"},
        LineCase{{"-oG", "a", "-oG", "b", "x"}, "error: '-oG' is given twice"},
        LineCase{{"-oA", "-", "x"},
                 "error: '-oA' writes three files: give it a base name, not '-'"},
        LineCase{{"-oX", "-", "--json", "x"},
                 "error: standard output takes one format, not those of '-oX' and '--json'"},
        LineCase{{"-sL", "-oX", "a.xml", "x"},
                 "error: -sL lists the targets on standard output and writes no file ('-oX')"},
        LineCase{{"-sL", "-oG", "-", "x"},
                 "error: -sL lists the targets as text or JSON lines ('-oG -')"},
        LineCase{{"-v", "-q", "x"}, "error: '-v' and '-q' ask for more and for less: give one"},
        LineCase{{"-iL", "-", "--excludefile", "-", "x"},
                 "error: standard input ('-') can be read for one list only"},
        // --local's networks are known before the search; --local-class's are the library's.
        LineCase{{"--local", "10.0.0.0/24", "--exclude", "10.0.0.1"},
                 "run targets=10.0.0.0/24 exclude=10.0.0.1 local"},
        LineCase{{"--local-class", "10.0.0.0/24"},
                 "error: --local-class searches the local network instead of targets: give one "
                 "or the other"},
        LineCase{{"--local", "--local-class"},
                 "error: --local searches the interfaces' networks and --local-class the "
                 "library's: give one"},
        LineCase{{"--local-class", "--exclude", "10.0.0.1"},
                 "error: --exclude cannot keep addresses out of the networks that --local-class "
                 "and --host-masks learn during the search"},
        LineCase{{"--host-masks", "--excludefile", "skip.txt", "x"},
                 "error: --exclude cannot keep addresses out of the networks that --local-class "
                 "and --host-masks learn during the search"},
        // nmap's habits: taken with a line of what they mean here, or refused with the reason.
        LineCase{{"-sU", "-p", "9200", "-Pn", "--open", "--reason", "x"},
                 "run targets=x [vorad-scan: -sU: vorad-scan's probe is always a UDP datagram] "
                 "[vorad-scan: -p 9200: the only port that vorad-scan probes] [vorad-scan: -Pn: "
                 "vorad-scan never pings first; every address is probed] [vorad-scan: --open: "
                 "vorad-scan lists only the devices that answer] [vorad-scan: --reason: every "
                 "device listed answered the UDP probe (udp-response)]"},
        LineCase{{"-pU:9200", "-Pn", "-Pn", "x"},
                 "run targets=x [vorad-scan: -p 9200: the only port that vorad-scan probes] "
                 "[vorad-scan: -Pn: vorad-scan never pings first; every address is probed]"},
        LineCase{{"-d", "x"},
                 "run targets=x verbosity=1 [vorad-scan: -d: taken as -v; --log writes the "
                 "library's diagnostic log]"},
        LineCase{{"-dd", "x"},
                 "run targets=x verbosity=2 [vorad-scan: -dd: taken as -vv; --log writes the "
                 "library's diagnostic log]"},
        LineCase{{"-T4", "x"},
                 "run targets=x threads=512 timeout=300 tries=2 [vorad-scan: -T4 (aggressive): "
                 "512 probes at once, 300 ms per try, 2 tries]"},
        LineCase{{"-t", "8", "-T", "paranoid", "--retries", "1", "x"},
                 "run targets=x threads=8 timeout=5000 tries=1 [vorad-scan: -Tparanoid "
                 "(paranoid): 1 probe at once, 5000 ms per try, 3 tries]"},
        LineCase{{"-T6", "x"},
                 "error: '-T': '6' is not a timing preset: 0 to 5, or paranoid, sneaky, polite, "
                 "normal, aggressive, insane"},
        LineCase{{"-T3", "-l", "2", "x"},
                 "error: '-T' and '--level' are both presets of the effort: give one"},
        LineCase{{"--max-rate", "50", "--append-output", "x"}, "run targets=x append max-rate=50"},
        LineCase{{"--max-rate", "0", "x"},
                 "error: '--max-rate': '0' is not a number from 1 to 1000000"},
        LineCase{{"--max-rate=2.5", "x"},
                 "error: '--max-rate': '2.5' is not a number from 1 to 1000000"},
        LineCase{{"--min-rate", "100", "x"},
                 "error: --min-rate cannot be kept: vorad-scan never sends faster than its probes "
                 "at once and their waits allow; give --max-rate to send slower, or -t for more "
                 "at once"},
        LineCase{{"-p", "80", "x"},
                 "error: -p 80: vorad-scan probes UDP port 9200 only, the port of the printers' "
                 "protocol"},
        LineCase{{"-e", "eth0", "x"},
                 "error: -e eth0: the library picks its own source address and interface; "
                 "vorad-scan cannot choose one"},
        LineCase{{"-6", "x"}, "error: -6: vorad-scan searches IPv4 networks only"},
        LineCase{{"--stylesheet", "my.xsl", "x"}, "run targets=x stylesheet=my.xsl"},
        LineCase{{"--no-stylesheet", "x"}, "run targets=x no-stylesheet"},
        // Suggestions name only options of a near meaning: no short lookalike.
        LineCase{{"-Pq", "x"}, "error: unknown option '-Pq'"},
        LineCase{{"--stylesheets", "x"},
                 "error: unknown option '--stylesheets'; did you mean '--stylesheet'?"}));

// --max-rate reaches the library through the process's environment, set before it starts.
TEST(CommandLineRate, MaxRateIsPassedInTheEnvironment) {
  EXPECT_TRUE(LibraryEnvironment(Parse({"10.0.0.1"}).settings).empty());
  const CommandLine line = Parse({"--max-rate", "250", "10.0.0.1"});
  ASSERT_EQ(line.action, CommandLine::kRun) << line.error;
  const auto variables = LibraryEnvironment(line.settings);
  ASSERT_EQ(variables.size(), 1u);
  EXPECT_EQ(variables[0][0], "VORAD32_MAX_RATE");
  EXPECT_EQ(variables[0][1], "250");
  ASSERT_TRUE(SetEnvironment(variables[0][0].c_str(), variables[0][1]));
  const char* set = std::getenv("VORAD32_MAX_RATE");
  ASSERT_NE(set, nullptr);
  EXPECT_STREQ(set, "250");
}

// Every option that --help names is one that the parser takes, so that the two cannot drift.
TEST(CommandLineHelp, EveryOptionItNamesIsAccepted) {
  // The regex iterator below keeps positions inside this string, so it needs a named copy that
  // lives as long as the loop.
  const std::string usage = kUsage;
  // An option counts only at the start or after a space, a comma or a line break matched as a
  // start, so the hyphen inside a word such as "host-masks" does not begin one. The name ends at
  // the first character that is neither letter nor hyphen: "-t, --threads=N" would give "-t" and
  // "--threads".
  const std::regex option(R"((^|[ ,])(--?[a-zA-Z][a-zA-Z-]*))");
  std::set<std::string> named;
  for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it) {
    // Group 2 is the name without the character before it; the set drops repeats.
    named.insert((*it)[2]);
  }
  // Guards the loops below: if the expression stopped matching the help text, the set would be
  // empty and they would pass without checking anything.
  for (const char* expected :
       {"--names", "-n", "-R", "-l", "-t", "-V", "-iL", "--exclude", "-o", "-oN", "-oX", "-oG",
        "-oA", "-oJ", "-sL", "--excludefile", "--max-retries", "-v", "-q"}) {
    EXPECT_TRUE(named.count(expected)) << expected;
  }
  for (const std::string& name : named) {
    // The "1" serves as the value of an option that takes one and as a target for the others. Some
    // names still fail here for other reasons, as --local does beside targets, so only the
    // "unknown option" message counts.
    const CommandLine line = Parse({name.c_str(), "1", "10.0.0.1"});
    EXPECT_EQ(line.error.find("unknown option"), std::string::npos) << name << ": " << line.error;
  }
  EXPECT_NE(usage.find("default: 256 probes at once, 500 ms per try, 2 tries"), std::string::npos);
  // It fits a terminal of 80 columns.
  std::size_t start = 0;
  // Measures each line in bytes without its newline: 80 passes and 81 fails.
  for (std::size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
  }

  // The man page and the bash completion know them too.
  for (const char* file : {"/doc/vorad-scan.1", "/doc/vorad-scan.bash-completion"}) {
    std::ifstream in(std::string(VORAD_SOURCE_DIR) + file);
    // The extra parentheses around the first argument keep this from being read as the declaration
    // of a function.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened also gives an empty text, and stopping here avoids one failure
    // for each option.
    ASSERT_FALSE(text.empty()) << file;
    // Roff's escaped hyphens and font changes read as plain text.
    text = std::regex_replace(std::regex_replace(text, std::regex(R"(\\-)"), "-"),
                              std::regex(R"(\\f[BIRP])"), " ");
    for (const std::string& name : named) {
      // The characters on both sides must not be letters or hyphens, so "--excludefile" does not
      // count as a mention of "--exclude", nor "-oN" as one of "-o". This is also why font changes
      // became spaces above: the "B" of "\fB" would otherwise touch the option. Names hold only
      // letters and hyphens, so they need no escaping in the expression.
      EXPECT_TRUE(std::regex_search(text, std::regex("(^|[^a-zA-Z-])" + name + "([^a-zA-Z-]|$)")))
          << file << " lacks " << name;
    }
  }
}

}  // namespace
}  // namespace vorad::scan
