// vorad-scan's command line.
#ifndef VORAD_TOOLS_SCAN_OPTIONS_H
#define VORAD_TOOLS_SCAN_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace vorad::scan {

// vorad-scan's own search effort, used unless --level names one of the library's presets.
constexpr uint32_t kDefaultThreads = 256, kDefaultTimeoutMs = 500, kDefaultRetries = 2;

struct Settings {
  std::vector<std::string> targets;       // as typed, comma-separated lists split
  std::vector<std::string> target_files;  // -iL / --targets-file; "-" is standard input
  std::vector<std::string> discover;
  std::vector<std::string> exclude;  // comma-separated lists split
  bool local = false, host_masks = false, names = false, json = false, log = false;
  uint32_t level = 0;  // 0: vorad-scan's own effort
  long threads = -1, timeout = -1, retries = -1;
};

struct CommandLine {
  enum Action { kRun, kDemo, kHelp, kVersion, kUsageError } action = kRun;
  Settings settings;
  std::string error;  // for kUsageError, without the program's name
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// The text of --help.
extern const char kUsage[];

}  // namespace vorad::scan

#endif
