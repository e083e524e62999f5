// vorad-scan's command line.
#ifndef VORAD_TOOLS_SCAN_OPTIONS_H
#define VORAD_TOOLS_SCAN_OPTIONS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vorad::scan {

// vorad-scan's own search effort, used unless --level names one of the library's presets.
constexpr uint32_t kDefaultThreads = 256, kDefaultTimeoutMs = 500, kDefaultRetries = 2;

// The formats that -oN, -oX, -oG and -oJ write (-oA: the first three).
enum Format { kNormal, kXml, kGrepable, kJson, kFormats };

struct Settings {
  std::vector<std::string> targets;       // as typed, comma-separated lists split
  std::vector<std::string> target_files;  // -iL / --targets-file; "-" is standard input
  std::vector<std::string> discover;
  std::vector<std::string> exclude;        // comma-separated lists split
  std::vector<std::string> exclude_files;  // --excludefile
  bool local = false, host_masks = false, names = true, log = false, list_only = false;
  bool local_class = false;  // the library's own local network: the address's natural network
  bool append = false;       // --append-output: the files are added to, not replaced
  // The XML's stylesheet: nmap's where it is installed, unless --stylesheet or --no-stylesheet.
  enum class Stylesheet { kNmaps, kGiven, kNone } stylesheet = Stylesheet::kNmaps;
  std::string stylesheet_href;     // with kGiven
  long max_rate = -1;              // at most this many new addresses probed a second
  std::vector<std::string> notes;  // what nmap's options given mean here, for standard error
  int verbosity = 0;               // -1 with -q; 1 and more with -v
  std::array<std::string, kFormats> outputs;  // per format: "" none, "-" standard output, a file
  uint32_t level = 0;                         // 0: vorad-scan's own effort
  long threads = -1, timeout_ms = -1, tries = -1;
  std::string command_line;  // the arguments as given, for the output files' headers

  // The format that standard output carries in place of the screen's text, or kFormats.
  Format StandardOutputFormat() const;
  bool Json() const { return StandardOutputFormat() == kJson; }
};

struct CommandLine {
  enum Action { kRun, kDemo, kHelp, kVersion, kUsageError } action = kRun;
  Settings settings;
  std::string error;  // for kUsageError, without the program's name
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// The -T presets, 0 (paranoid) to 5 (insane): probes at once, the wait per try, tries.
struct TimingPreset {
  const char* name;
  uint32_t threads, timeout_ms, tries;
};
extern const TimingPreset kTimingPresets[6];

// The name of the variable that carries --max-rate to the library.
constexpr const char* kMaxRateVariable = "VORAD32_MAX_RATE";

// The environment variables that carry settings to the library, set before it starts: name and
// value.
std::vector<std::array<std::string, 2>> LibraryEnvironment(const Settings& settings);

// "500" (milliseconds), "500ms", "2s", "1.5s", "1m": whole milliseconds from 1 to 600000.
bool ParseDuration(const std::string& text, long* milliseconds);

// The text of --help.
extern const char kUsage[];

}  // namespace vorad::scan

#endif
