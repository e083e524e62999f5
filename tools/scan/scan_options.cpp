#include "scan_options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "scan_targets.h"

namespace vorad::scan {

const char kUsage[] =
    "usage: vorad-scan [options] TARGET...\n"
    "       vorad-scan --demo [--json]\n"
    "\n"
    "Finds network printers: every address of the targets gets a UDP probe on port\n"
    "9200. Each device that answers is listed as it is found, and again sorted by\n"
    "address at the end when they came in another order.\n"
    "\n"
    "Targets (also comma-separated in one argument: 10.0.0.5,10.0.0.9; a comma\n"
    "that is not between two whole targets is in an octet's list: 10.0.0.1-5,10):\n"
    "  a.b.c.d             one host (decimal octets; a leading zero is refused)\n"
    "  a.b.c.d/len         a network, without its network and broadcast addresses\n"
    "  a.b.c.d/m.m.m.m       (192.168.1.0/24, 192.168.1.0/255.255.255.0)\n"
    "  a.b.c.d-e           a range: every address that it names, at most 65536\n"
    "  a.b.c.d-w.x.y.z       (10.0.0.8-15 is 8 addresses)\n"
    "  10.0.0.*            nmap's octet forms: '*', x-y and lists in any octet\n"
    "  10.0.0-1.1-5,10       (10.0.0.* is all 256), at most 65536 addresses\n"
    "  NAME                a host name, resolved before the search\n"
    "  -iL FILE            targets from FILE ('-': standard input), apart by blanks\n"
    "                      or lines; '#' starts a comment\n"
    "  --exclude TARGETS   never probe these (hosts, ranges, names, networks: a\n"
    "                      network's whole block, its ends too, as nmap means it)\n"
    "  --excludefile FILE  never probe the targets in FILE\n"
    "  --discover-mask A   the network at address A, its mask learnt with ICMP\n"
    "                      address-mask requests (raw sockets; else a /24)\n"
    "  --local             the networks of the machine's interfaces, as targets\n"
    "  --local-class       the library's local network instead of the targets: the\n"
    "                      host name's class network, up to a /8 of 16777214\n"
    "                      addresses for a class A address\n"
    "  --host-masks        also search the network of every host target\n"
    "  -sL, --list         list the addresses to probe; send nothing; standard error\n"
    "                      says what a network target and a network exclusion took\n"
    "An address that two targets name is probed once.\n"
    "\n"
    "Search (default: 256 probes at once, 500 ms per try, 2 tries):\n"
    "  -n, --no-names      do not look up the names of the devices found\n"
    "  -R, --names         look them up (the default): reverse, confirmed forward\n"
    "  -l, --level N       the library's preset N, 1 to 10 (1: 64 at once,\n"
    "                      1000 ms, 1 try; 10: 10 at once, 3000 ms, 2 tries)\n"
    "  -t, --threads N     probes at once (1 to 100000)\n"
    "  --timeout TIME      the wait after each try, 1 ms to 10 min: 500 (ms),\n"
    "                      500ms, 2s, 1.5s, 1m; a bare number is 10 or more\n"
    "  --retries N         tries per address (1 to 100)\n"
    "  --max-retries N     tries after the first (0 to 99), as nmap counts them\n"
    "  -T0 ... -T5         presets of nmap's names: probes at once, wait, tries\n"
    "                      (0 paranoid 1, 5000 ms, 3; 1 sneaky 4, 3000 ms, 3;\n"
    "                      2 polite 16, 1000 ms, 2; 3 normal 256, 500 ms, 2;\n"
    "                      4 aggressive 512, 300 ms, 2; 5 insane 1024, 250 ms, 1)\n"
    "  --max-rate N        at most N new addresses probed a second; beyond a router\n"
    "                      at most 500 new addresses in any 3 s, which\n"
    "                      VORAD32_ROUTER_BUDGET=N raises for routers with larger\n"
    "                      neighbour tables\n"
    "  --log               write the library's diagnostic log and say where\n"
    "\n"
    "Output (FILE '-': standard output, in place of the text):\n"
    "  -oN FILE            the text, without the progress\n"
    "  -oX FILE            XML in nmap's layout\n"
    "  -oG FILE            one grepable line per device, as nmap writes them\n"
    "  -oJ FILE            JSON lines, as --json\n"
    "  -oA BASE            BASE.nmap, BASE.xml and BASE.gnmap\n"
    "                      (-oN, -oX, -oG: hosts by address, written at the end)\n"
    "  --append-output     add to the files instead of replacing them\n"
    "  --stylesheet FILE   the stylesheet that the XML names (default: nmap's, where\n"
    "                      it is installed); --no-stylesheet: none\n"
    "  --json, -o json     JSON lines on standard output: the start, each device,\n"
    "                      the summary\n"
    "  -v, --verbose       also tell each target as the library gets it\n"
    "  -q, --quiet         only the devices and the summary\n"
    "  --demo              scan the printers that vorad-printer-sim plays on a\n"
    "                      private loopback network\n"
    "  -V, --version       the version of vorad-scan and of the library\n"
    "  -h, --help          this text\n"
    "\n"
    "nmap's -sU, -p 9200, -Pn, --open, --reason, -d and -dd are taken, each with a\n"
    "line on what it means here; -e, -6 and --min-rate are refused with the reason.\n"
    "\n"
    "Exit status: 0 the search ran to its end; 1 the search failed, or an output\n"
    "could not be written; 2 bad usage or a target that the library refuses; 3 the\n"
    "library or the demo could not start; 130 interrupted (Ctrl-C), 143 terminated\n"
    "(SIGTERM), after listing what was found.\n";

const TimingPreset kTimingPresets[6] = {
    {"paranoid", 1, 5000, 3}, {"sneaky", 4, 3000, 3},      {"polite", 16, 1000, 2},
    {"normal", 256, 500, 2},  {"aggressive", 512, 300, 2}, {"insane", 1024, 250, 1},
};

namespace {

enum class Id {
  kHelp,
  kVersion,
  kDemo,
  kLocal,
  kHostMasks,
  kNoNames,
  kNames,
  kJson,
  kOutput,
  kLog,
  kList,
  kVerbose,
  kQuiet,
  kLevel,
  kThreads,
  kTimeout,
  kRetries,
  kMaxRetries,
  kDiscover,
  kTargetsFile,
  kExclude,
  kExcludeFile,
  kOutNormal,
  kOutXml,
  kOutGrepable,
  kOutJson,
  kOutAll,
  kLocalClass,
  kStylesheet,
  kNoStylesheet,
  kAppend,
  kMaxRate,
  kMinRate,
  kTiming,
  kUdp,
  kPorts,
  kNoPing,
  kOpen,
  kReason,
  kDebug,
  kDebugMore,
  kInterface,
  kIpv6,
};

// One row of the option table. Adding an option takes an id, a row and a case in Take; lookup and
// spelling suggestions then pick it up from the table.
struct Option {
  Id id;
  const char* short_name;  // "-n", "-iL", or nullptr
  const char* long_name;   // "--names", or nullptr
  // Tells Argument whether to look for a value; when false, Take receives an empty string and
  // "--name=x" is refused.
  bool takes_value;
};

// Short names of more than one letter (nmap's -iL, -sL, -oX) are whole words, never bundles.
constexpr Option kOptions[] = {
    {Id::kHelp, "-h", "--help", false},
    {Id::kVersion, "-V", "--version", false},
    {Id::kDemo, nullptr, "--demo", false},
    {Id::kLocal, nullptr, "--local", false},
    {Id::kHostMasks, nullptr, "--host-masks", false},
    {Id::kNoNames, "-n", "--no-names", false},
    {Id::kNames, "-R", "--names", false},
    {Id::kJson, nullptr, "--json", false},
    {Id::kOutput, "-o", "--output", true},
    {Id::kLog, nullptr, "--log", false},
    {Id::kList, "-sL", "--list", false},
    {Id::kVerbose, "-v", "--verbose", false},
    {Id::kQuiet, "-q", "--quiet", false},
    {Id::kLevel, "-l", "--level", true},
    {Id::kThreads, "-t", "--threads", true},
    {Id::kTimeout, nullptr, "--timeout", true},
    {Id::kRetries, nullptr, "--retries", true},
    {Id::kMaxRetries, nullptr, "--max-retries", true},
    {Id::kDiscover, nullptr, "--discover-mask", true},
    {Id::kTargetsFile, "-iL", "--targets-file", true},
    {Id::kExclude, nullptr, "--exclude", true},
    {Id::kExcludeFile, nullptr, "--excludefile", true},
    {Id::kOutNormal, "-oN", nullptr, true},
    {Id::kOutXml, "-oX", nullptr, true},
    {Id::kOutGrepable, "-oG", nullptr, true},
    {Id::kOutJson, "-oJ", nullptr, true},
    {Id::kOutAll, "-oA", nullptr, true},
    {Id::kLocalClass, nullptr, "--local-class", false},
    {Id::kStylesheet, nullptr, "--stylesheet", true},
    {Id::kNoStylesheet, nullptr, "--no-stylesheet", false},
    {Id::kAppend, nullptr, "--append-output", false},
    {Id::kMaxRate, nullptr, "--max-rate", true},
    {Id::kMinRate, nullptr, "--min-rate", true},
    {Id::kTiming, "-T", nullptr, true},
    {Id::kUdp, "-sU", nullptr, false},
    {Id::kPorts, "-p", nullptr, true},
    {Id::kNoPing, "-Pn", nullptr, false},
    {Id::kOpen, nullptr, "--open", false},
    {Id::kReason, nullptr, "--reason", false},
    {Id::kDebug, "-d", nullptr, false},
    {Id::kDebugMore, "-dd", nullptr, false},
    {Id::kInterface, "-e", nullptr, true},
    {Id::kIpv6, "-6", nullptr, false},
};

// Options whose meaning is near: a mistyped name is offered only these, never a lookalike whose
// meaning is far (-Pn is not -n).
bool Related(const std::string& typed, const std::string& name) {
  return typed.compare(0, 2, "--") == 0 && name.compare(0, 2, "--") == 0;
}

// Exact, case-sensitive match. The null test has to come first, because comparing a std::string
// with a null pointer is undefined. The result points into the static table, so it stays valid.
const Option* FindLong(const std::string& name) {
  for (const Option& o : kOptions) {
    if (o.long_name && name == o.long_name) return &o;
  }
  return nullptr;
}

// Takes the dash as part of the name, and serves both whole words such as "-oX" and single letters
// cut from a bundle, such as "-v". Case matters: "-v" and "-V" are different options.
const Option* FindShort(const std::string& name) {
  for (const Option& o : kOptions) {
    if (o.short_name && name == o.short_name) return &o;
  }
  return nullptr;
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) from a to b.
std::size_t Distance(const std::string& a, const std::string& b) {
  // d[i][j] holds the edits between the first i characters of a and the first j of b. Row 0 and
  // column 0 are the cost of building from, or deleting down to, an empty string.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of deleting from a, inserting from b, or substituting, where equal characters
      // cost nothing.
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two neighbours in swapped order count as one edit instead of two substitutions:
      // "--tiemout" is at distance 1 from "--timeout". The i > 1 and j > 1 tests keep the i - 2
      // and j - 2 indexes in range.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The options that a mistyped one most likely meant: those it begins, else the nearest ones.
std::string Suggestion(const std::string& typed) {
  std::vector<std::string> names;
  for (const Option& o : kOptions) {
    for (const char* n : {o.short_name, o.long_name}) {
      if (n && Related(typed, n)) names.push_back(n);
    }
  }
  std::vector<std::string> best;
  if (typed.size() >= 4) {
    for (const std::string& n : names) {
      if (n.compare(0, typed.size(), typed) == 0) best.push_back(n);
    }
  }
  if (best.empty()) {
    const std::size_t limit = typed.size() <= 4 ? 1 : 2;
    std::size_t nearest = limit + 1;
    for (const std::string& n : names) {
      const std::size_t d = Distance(typed, n);
      if (d < nearest) nearest = d, best.clear();
      if (d == nearest) best.push_back(n);
    }
  }
  if (best.empty() || best.size() > 3) return "";
  std::string text = "; did you mean ";
  for (std::size_t i = 0; i < best.size(); ++i) {
    if (i > 0) text += i + 1 == best.size() ? " or " : ", ";
    text += "'" + best[i] + "'";
  }
  return text + "?";
}

// Accepts plain decimal digits within low to high, both inclusive. On failure it writes the
// message and leaves *value as it was.
bool ParseNumber(const std::string& option, const std::string& text, long low, long high,
                 long* value, std::string* error) {
  // Nine digits at most, so that the number fits even a 32-bit long. A sign or a space is refused
  // because it is not a digit.
  const bool digits = !text.empty() && text.size() <= 9 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  // Base 10 is explicit, so "010" is ten, not eight. The -1 for malformed text lies below the
  // lowest limit in use, 0, so one range test catches both kinds of error.
  const long n = digits ? std::strtol(text.c_str(), nullptr, 10) : -1;
  if (n < low || n > high) {
    *error = "'" + option + "': '" + text + "' is not a number from " + std::to_string(low) +
             " to " + std::to_string(high);
    return false;
  }
  *value = n;
  return true;
}

// Stops at the first text that SplitTargetList refuses; the output may then hold part of the list,
// which is harmless because ParseCommandLine turns the failure into a usage error.
bool SplitAll(const std::vector<std::string>& in, std::vector<std::string>* out,
              std::string* error) {
  for (const std::string& text : in) {
    if (!SplitTargetList(text, out, error)) return false;
  }
  return true;
}

// What the command line has said so far, beyond the settings themselves.
struct Parse {
  Parse(Settings& settings, std::string& message) : s(settings), error(message) {}
  Settings& s;
  std::string& error;
  bool help = false, version = false, demo = false, verbose = false, quiet = false;
  std::vector<std::string> targets, exclude;
  std::array<std::string, kFormats> given_by;  // the option that set each output
  std::string retries_option;
  int timing = -1;  // the -T preset given

  // Claims one output format for one destination. given_by doubles as the mark that a format is
  // taken, so path and option name are stored together, after the checks have passed.
  bool SetOutput(Format format, const std::string& path, const std::string& option) {
    // "--json", "-o json" and "-oJ -" ask for the same thing, so repeating or mixing them is no
    // conflict. given_by keeps the first spelling.
    if (format == kJson && path == "-" && s.outputs[kJson] == "-") return true;
    // "-oX a -oX b" is reported as given twice, while "-oA base -oX f" names both options, since
    // -oA has already claimed XML.
    if (!given_by[format].empty()) {
      error = given_by[format] == option ? "'" + option + "' is given twice"
                                         : "'" + option + "' and '" + given_by[format] +
                                               "' both say where the same format goes";
      return false;
    }
    // An empty path in s.outputs means that the format was not asked for, so an empty name would
    // silently drop the output.
    if (path.empty()) {
      error = "'" + option + "' needs a file name ('-': standard output)";
      return false;
    }
    s.outputs[format] = path;
    given_by[format] = option;
    return true;
  }

  bool Take(const Option& o, const std::string& name, const std::string& value) {
    long n = 0;
    switch (o.id) {
      case Id::kHelp:
        help = true;
        return true;
      case Id::kVersion:
        version = true;
        return true;
      case Id::kDemo:
        demo = true;
        return true;
      case Id::kLocal:
        s.local = true;
        return true;
      case Id::kHostMasks:
        s.host_masks = true;
        return true;
      case Id::kNoNames:
        s.names = false;
        return true;
      case Id::kNames:
        s.names = true;
        return true;
      case Id::kJson:
        return SetOutput(kJson, "-", "--json");
      case Id::kOutput:
        if (value == "json") return SetOutput(kJson, "-", "--json");
        if (value == "text") return true;
        error = "'" + name + "': '" + value +
                "' is not json or text; to write a file, give -oN, -oX, -oG, -oJ or -oA "
                "and the file's name";
        return false;
      case Id::kLog:
        s.log = true;
        return true;
      case Id::kList:
        s.list_only = true;
        return true;
      case Id::kVerbose:
        verbose = true;
        ++s.verbosity;
        return true;
      case Id::kQuiet:
        quiet = true;
        return true;
      case Id::kLevel:
        if (!ParseNumber(name, value, 1, 10, &n, &error)) return false;
        s.level = static_cast<uint32_t>(n);
        return true;
      case Id::kThreads:
        return ParseNumber(name, value, 1, 100000, &s.threads, &error);
      case Id::kTimeout:
        if (ParseDuration(value, &s.timeout_ms)) {
          // nmap's users write seconds: a bare 2 would be a wait that nothing answers within.
          if (value.find_first_not_of("0123456789.") == std::string::npos && s.timeout_ms < 10) {
            error = "--timeout " + value + ": " + value +
                    " ms is shorter than any network answers; write " + value +
                    "s for seconds, or " + value + "ms";
            return false;
          }
          return true;
        }
        error = "'" + name + "': '" + value +
                "' is not a time from 1 ms to 10 min: give milliseconds (500) or a unit "
                "(500ms, 2s, 1.5s, 1m)";
        return false;
      case Id::kRetries:
      case Id::kMaxRetries:
        if (!retries_option.empty() && retries_option != name) {
          error =
              "'--retries' counts every try and '--max-retries' the tries after the first: "
              "give one of them";
          return false;
        }
        retries_option = name;
        if (o.id == Id::kRetries) return ParseNumber(name, value, 1, 100, &s.tries, &error);
        if (!ParseNumber(name, value, 0, 99, &n, &error)) return false;
        s.tries = n + 1;
        return true;
      case Id::kDiscover:
        s.discover.push_back(value);
        return true;
      case Id::kTargetsFile:
        s.target_files.push_back(value);
        return true;
      case Id::kExclude:
        exclude.push_back(value);
        return true;
      case Id::kExcludeFile:
        s.exclude_files.push_back(value);
        return true;
      case Id::kOutNormal:
        return SetOutput(kNormal, value, name);
      case Id::kOutXml:
        return SetOutput(kXml, value, name);
      case Id::kOutGrepable:
        return SetOutput(kGrepable, value, name);
      case Id::kOutJson:
        return SetOutput(kJson, value, name);
      case Id::kOutAll:
        if (value == "-") {
          error = "'-oA' writes three files: give it a base name, not '-'";
          return false;
        }
        return SetOutput(kNormal, value.empty() ? "" : value + ".nmap", name) &&
               SetOutput(kXml, value + ".xml", name) &&
               SetOutput(kGrepable, value + ".gnmap", name);
      case Id::kLocalClass:
        s.local_class = true;
        return true;
      case Id::kStylesheet:
        if (value.empty()) {
          error = "'--stylesheet' needs a file or URL";
          return false;
        }
        s.stylesheet = Settings::Stylesheet::kGiven;
        s.stylesheet_href = value;
        return true;
      case Id::kNoStylesheet:
        s.stylesheet = Settings::Stylesheet::kNone;
        return true;
      case Id::kAppend:
        s.append = true;
        return true;
      case Id::kMaxRate:
        return ParseNumber(name, value, 1, 1000000, &s.max_rate, &error);
      case Id::kMinRate:
        error =
            "--min-rate cannot be kept: vorad-scan never sends faster than its probes at once "
            "and their waits allow; give --max-rate to send slower, or -t for more at once";
        return false;
      case Id::kTiming:
        return Timing(name, value);
      case Id::kUdp:
        Note("-sU: vorad-scan's probe is always a UDP datagram");
        return true;
      case Id::kPorts:
        if (value != "9200" && value != "U:9200" && value != "9200/udp") {
          error = "-p " + value +
                  ": vorad-scan probes UDP port 9200 only, the port of the printers' protocol";
          return false;
        }
        Note("-p 9200: the only port that vorad-scan probes");
        return true;
      case Id::kNoPing:
        Note("-Pn: vorad-scan never pings first; every address is probed");
        return true;
      case Id::kOpen:
        Note("--open: vorad-scan lists only the devices that answer");
        return true;
      case Id::kReason:
        Note("--reason: every device listed answered the UDP probe (udp-response)");
        return true;
      case Id::kDebug:
      case Id::kDebugMore:
        Note(name + ": taken as " + (o.id == Id::kDebug ? "-v" : "-vv") +
             "; --log writes the library's diagnostic log");
        verbose = true;
        s.verbosity += o.id == Id::kDebug ? 1 : 2;
        return true;
      case Id::kInterface:
        error = "-e " + value +
                ": the library picks its own source address and interface; vorad-scan cannot "
                "choose one";
        return false;
      case Id::kIpv6:
        error = "-6: vorad-scan searches IPv4 networks only";
        return false;
    }
    return true;
  }

  void Note(const std::string& text) {
    const std::string line = "vorad-scan: " + text;
    if (std::find(s.notes.begin(), s.notes.end(), line) == s.notes.end()) s.notes.push_back(line);
  }

  // -T0 to -T5 or nmap's names of them: a preset of probes at once, wait and tries, under the
  // options that name one of them.
  bool Timing(const std::string& name, const std::string& value) {
    for (int i = 0; i < 6; ++i) {
      const TimingPreset& t = kTimingPresets[i];
      if (value != std::to_string(i) && value != t.name) continue;
      timing = i;
      Note(name + value + " (" + t.name + "): " + std::to_string(t.threads) +
           (t.threads == 1 ? " probe" : " probes") + " at once, " + std::to_string(t.timeout_ms) +
           " ms per try, " + std::to_string(t.tries) + (t.tries == 1 ? " try" : " tries"));
      return true;
    }
    error = "'" + name + "': '" + value +
            "' is not a timing preset: 0 to 5, or paranoid, sneaky, polite, normal, aggressive, "
            "insane";
    return false;
  }

  // One argument that starts with '-'; `next` is the one after it, taken as a value when the
  // option needs one.
  bool Argument(const std::string& arg, const char* next, bool* used_next) {
    std::string name = arg, value;
    bool has_value = false;
    const Option* option = nullptr;
    if (arg.compare(0, 2, "--") == 0) {
      // Splits at the first '=', so a value may contain further ones.
      const std::size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        name = arg.substr(0, equals);
        value = arg.substr(equals + 1);
        has_value = true;
      }
      option = FindLong(name);
    } else {
      // nmap's words first (-iL, -sL, -oX, with "=value" allowed), then bundled letters.
      const std::size_t equals = arg.find('=');
      // Without an '=' the position is npos and substr returns the whole argument.
      const std::string word = arg.substr(0, equals);
      // "-t5" and "-nv" are also three characters long, but they are not in the table and fall
      // through to the letters below. A new three-character name would therefore take precedence
      // over a bundle spelled the same way.
      if (word.size() == 3 && (option = FindShort(word)) != nullptr) {
        name = word;
        if (equals != std::string::npos) value = arg.substr(equals + 1), has_value = true;
      } else {
        // Flags are applied from left to right until a letter takes a value; that letter claims
        // the rest of the argument. "-nvt64" sets -n and -v, then gives "64" to -t.
        for (std::size_t i = 1; i < arg.size(); ++i) {
          const std::string letter = std::string("-") + arg[i];
          const Option* o = FindShort(letter);
          if (!o) {
            error = "unknown option '" + (i == 1 ? arg : letter + "' in '" + arg) + "'" +
                    Suggestion(i == 1 ? arg : letter);
            return false;
          }
          if (!o->takes_value) {
            if (!Take(*o, letter, "")) return false;
            continue;
          }
          std::string rest = arg.substr(i + 1);
          // Lets "-t=64" mean the same as "-t64".
          if (!rest.empty() && rest[0] == '=') rest = rest.substr(1);
          if (rest.empty()) {
            if (!next) {
              error = "option '" + letter + "' needs a value";
              return false;
            }
            *used_next = true;
            return Take(*o, letter, next);
          }
          return Take(*o, letter, rest);
        }
        // Reached when the letters were all flags. Each path through the bundle returns, so the
        // code below handles just long names and three-character words.
        return true;
      }
    }
    if (!option) {
      error = "unknown option '" + name + "'" + Suggestion(name);
      return false;
    }
    if (!option->takes_value) {
      if (has_value) {
        error = "option '" + name + "' takes no value";
        return false;
      }
      return Take(*option, name, "");
    }
    // The next argument is taken even if it starts with '-', which is what makes "-oX -" work.
    // has_value, not an empty value, decides this: "--exclude=" keeps its empty text and does not
    // swallow the next argument.
    if (!has_value) {
      if (!next) {
        error = "option '" + name + "' needs a value";
        return false;
      }
      value = next;
      *used_next = true;
    }
    return Take(*option, name, value);
  }
};

// Quotes an argument for a POSIX shell, so that the recorded command line can be pasted back.
// Plain words stay bare, an empty argument becomes '', and a quote inside closes, escapes and
// reopens: it's becomes 'it'\''s'.
std::string Quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789-_./,:=+@%") == std::string::npos) {
    return arg;
  }
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::vector<std::array<std::string, 2>> LibraryEnvironment(const Settings& settings) {
  std::vector<std::array<std::string, 2>> variables;
  if (settings.max_rate > 0)
    variables.push_back({kMaxRateVariable, std::to_string(settings.max_rate)});
  return variables;
}

// kFormats, one past the last real format, means that no format claimed standard output.
// ParseCommandLine refuses two claims, so after a successful parse the first match is the sole
// one.
Format Settings::StandardOutputFormat() const {
  for (int f = 0; f < kFormats; ++f) {
    if (outputs[f] == "-") return static_cast<Format>(f);
  }
  return kFormats;
}

bool ParseDuration(const std::string& text, long* milliseconds) {
  // Cuts the text where the digits and points end: "1.5s" gives "1.5" and "s". With no unit the
  // position is npos and the whole text is the number.
  std::size_t digits = text.find_first_not_of("0123456789.");
  const std::string number = text.substr(0, digits);
  const std::string unit = digits == std::string::npos ? "" : text.substr(digits);
  // Requires a digit at both ends and at most one point, so ".5s", "5." and "1.2.3" are refused
  // before strtod could read just a part of them.
  if (number.empty() || number.front() == '.' || number.back() == '.' ||
      std::count(number.begin(), number.end(), '.') > 1 || number.size() > 12) {
    return false;
  }
  double scale;
  if (unit.empty() || unit == "ms") {
    scale = 1;
  } else if (unit == "s") {
    scale = 1000;
  } else if (unit == "m" || unit == "min") {
    scale = 60000;
  } else {
    return false;
  }
  // "1.5s" gives 1500 and "10m" gives 600000, the upper limit. "1.5" without a unit is 1.5 ms and
  // fails the test below; the small tolerance there absorbs floating-point error from the
  // multiplication.
  const double ms = std::strtod(number.c_str(), nullptr) * scale;
  // A fraction of a millisecond is no time that the library can wait.
  if (std::fabs(ms - std::round(ms)) > 1e-6 || ms < 1 || ms > 600000) return false;
  *milliseconds = std::lround(ms);
  return true;
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  Settings& s = line.settings;
  Parse p(s, line.error);
  s.command_line = "vorad-scan";
  for (int i = 1; i < argc; ++i) s.command_line += " " + Quoted(argv[i]);
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_end && arg == "--") {
      options_end = true;
    } else if (options_end || arg.size() < 2 || arg[0] != '-') {
      p.targets.push_back(arg);
    } else {
      bool used_next = false;
      if (!p.Argument(arg, i + 1 < argc ? argv[i + 1] : nullptr, &used_next)) {
        line.action = CommandLine::kUsageError;
        return line;
      }
      if (used_next) ++i;
    }
  }
  auto fail = [&line](const std::string& error) {
    line.action = CommandLine::kUsageError;
    line.error = error;
    return line;
  };
  if (p.help) {
    line.action = CommandLine::kHelp;
    return line;
  }
  if (p.version) {
    line.action = CommandLine::kVersion;
    return line;
  }
  if (!SplitAll(p.targets, &s.targets, &line.error) ||
      !SplitAll(p.exclude, &s.exclude, &line.error)) {
    return fail(line.error);
  }
  if (p.demo) {
    line.action = CommandLine::kDemo;
    return line;
  }
  if (p.timing >= 0) {
    if (s.level != 0) return fail("'-T' and '--level' are both presets of the effort: give one");
    const TimingPreset& t = kTimingPresets[p.timing];
    if (s.threads < 0) s.threads = t.threads;
    if (s.timeout_ms < 0) s.timeout_ms = t.timeout_ms;
    if (s.tries < 0) s.tries = t.tries;
  }
  if (p.verbose && p.quiet) return fail("'-v' and '-q' ask for more and for less: give one");
  if (p.quiet) s.verbosity = -1;
  std::vector<std::string> to_stdout;
  for (int f = 0; f < kFormats; ++f) {
    if (s.outputs[f] == "-") to_stdout.push_back(p.given_by[f]);
  }
  if (to_stdout.size() > 1) {
    return fail("standard output takes one format, not those of '" + to_stdout[0] + "' and '" +
                to_stdout[1] + "'");
  }
  if (s.targets.empty() && s.target_files.empty() && s.discover.empty() && !s.local &&
      !s.local_class) {
    return fail("no target: give addresses, networks, ranges or names, or --local");
  }
  if (s.local && s.local_class) {
    return fail(
        "--local searches the interfaces' networks and --local-class the library's: give "
        "one");
  }
  if (s.local_class && (!s.targets.empty() || !s.target_files.empty() || !s.discover.empty())) {
    // The library searches its local network in place of the targets: none would be searched.
    return fail(
        "--local-class searches the local network instead of targets: give one or the other");
  }
  if ((!s.exclude.empty() || !s.exclude_files.empty()) && (s.local_class || s.host_masks)) {
    return fail(
        "--exclude cannot keep addresses out of the networks that --local-class and "
        "--host-masks learn during the search");
  }
  const auto stdin_users = std::count(s.target_files.begin(), s.target_files.end(), "-") +
                           std::count(s.exclude_files.begin(), s.exclude_files.end(), "-");
  if (stdin_users > 1) return fail("standard input ('-') can be read for one list only");
  if (s.list_only) {
    for (int f = 0; f < kFormats; ++f) {
      if (!s.outputs[f].empty() && s.outputs[f] != "-") {
        return fail("-sL lists the targets on standard output and writes no file ('" +
                    p.given_by[f] + "')");
      }
    }
    if (s.StandardOutputFormat() != kFormats && s.StandardOutputFormat() != kJson) {
      return fail("-sL lists the targets as text or JSON lines ('" +
                  p.given_by[s.StandardOutputFormat()] + " -')");
    }
  }
  return line;
}

}  // namespace vorad::scan
