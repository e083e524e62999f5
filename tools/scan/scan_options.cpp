#include "scan_options.h"

#include <CLI/CLI.hpp>

#include "scan_targets.h"

namespace vorad::scan {

const char kUsage[] =
    "usage: vorad-scan [options] TARGET...\n"
    "       vorad-scan --demo [--json]\n"
    "\n"
    "Finds network printers: every address of the targets gets a UDP probe on port 9200, and\n"
    "every device that answers is listed as it is found.\n"
    "\n"
    "Targets (also comma-separated in one argument, e.g. 10.0.0.5,10.0.0.9):\n"
    "  a.b.c.d                  one host (decimal octets; a leading zero is refused)\n"
    "  a.b.c.d/len              a network, by prefix length (192.168.1.0/24)\n"
    "  a.b.c.d/m.m.m.m          a network, by mask (192.168.1.0/255.255.255.0)\n"
    "  a.b.c.d-e, a.b.c.d-w.x.y.z\n"
    "                           a range of at most 65536 addresses; one that is exactly an\n"
    "                           aligned network (10.0.0.0-255) is searched as that network\n"
    "  NAME                     a host name, resolved before the search\n"
    "  -iL, --targets-file FILE targets from FILE ('-': standard input), one per line, '#'\n"
    "                           starts a comment\n"
    "  --exclude TARGETS        never probe these addresses (hosts, networks, ranges, names)\n"
    "  --discover-mask a.b.c.d  a network whose mask is learnt with ICMP address-mask requests\n"
    "                           (needs raw sockets; without them it is searched as a /24)\n"
    "  --local                  the local host's network instead of the targets\n"
    "  --host-masks             also search the network of every host target\n"
    "\n"
    "Search (default: 256 probes at once, 500 ms per try, 2 tries):\n"
    "  -n, --names              resolve each device's name (reverse lookup, confirmed forward)\n"
    "  -l, --level N            the library's preset N, 1 to 10 (1: 64 probes at once,\n"
    "                           1000 ms, 1 try; 10: 10 at once, 3000 ms, 2 tries)\n"
    "  -t, --threads N          probes at once (1 to 100000)\n"
    "  --timeout MS             wait for an answer after each try (1 to 600000)\n"
    "  --retries N              tries per address (1 to 100)\n"
    "  --log                    write the library's diagnostic log and say where it is\n"
    "\n"
    "Output:\n"
    "  --json, -o json          one JSON object per line: the start, each device, a summary;\n"
    "                           nothing else on standard output\n"
    "  --demo                   start vorad-printer-sim on a private loopback network and scan it\n"
    "  -V, --version            the version of vorad-scan and of the library\n"
    "  -h, --help               this text\n"
    "\n"
    "Exit status: 0 the search ran to its end; 1 the search failed (or the output could not be\n"
    "written); 2 bad usage or a target the library refuses; 3 the library or the demo could not\n"
    "start; 130 interrupted (Ctrl-C), 143 terminated (SIGTERM), after listing what was found.\n";

namespace {

// nmap's spelling of the targets file, which CLI11's one-letter short options cannot express.
std::vector<std::string> Arguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") options_end = true;
    if (!options_end && arg == "-iL") arg = "--targets-file";
    args.push_back(arg);
  }
  // CLI11 takes the arguments last first.
  return std::vector<std::string>(args.rbegin(), args.rend());
}

bool SplitAll(const std::vector<std::string>& in, std::vector<std::string>* out,
              std::string* error) {
  for (const std::string& text : in) {
    if (!SplitTargetList(text, out, error)) return false;
  }
  return true;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  Settings& s = line.settings;
  CLI::App app{"vorad-scan", "vorad-scan"};
  app.set_help_flag();  // the usage text above is the help
  bool help = false, version = false, demo = false;
  std::string output;
  std::vector<std::string> targets, exclude;
  long level = 0;
  app.add_flag("-h,--help", help);
  app.add_flag("-V,--version", version);
  app.add_flag("--demo", demo);
  app.add_flag("--local", s.local);
  app.add_flag("--host-masks", s.host_masks);
  app.add_flag("-n,--names", s.names);
  app.add_flag("--json", s.json);
  app.add_option("-o,--output", output)->check(CLI::IsMember({"json", "text"}));
  app.add_flag("--log", s.log);
  app.add_option("-l,--level", level)->check(CLI::Range(1, 10));
  app.add_option("-t,--threads", s.threads)->check(CLI::Range(1, 100000));
  app.add_option("--timeout", s.timeout)->check(CLI::Range(1, 600000));
  app.add_option("--retries", s.retries)->check(CLI::Range(1, 100));
  app.add_option("--discover-mask", s.discover)->allow_extra_args(false);
  app.add_option("--targets-file", s.target_files)->allow_extra_args(false);
  app.add_option("--exclude", exclude)->allow_extra_args(false);
  app.add_option("targets", targets);
  try {
    std::vector<std::string> args = Arguments(argc, argv);
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    line.action = CommandLine::kUsageError;
    line.error = e.what();
    return line;
  }
  if (help) {
    line.action = CommandLine::kHelp;
    return line;
  }
  if (version) {
    line.action = CommandLine::kVersion;
    return line;
  }
  s.level = static_cast<uint32_t>(level);
  if (output == "json") s.json = true;
  if (!SplitAll(targets, &s.targets, &line.error) || !SplitAll(exclude, &s.exclude, &line.error)) {
    line.action = CommandLine::kUsageError;
    return line;
  }
  if (demo) {
    line.action = CommandLine::kDemo;
    return line;
  }
  if (s.targets.empty() && s.target_files.empty() && s.discover.empty() && !s.local) {
    line.action = CommandLine::kUsageError;
    line.error = "no target: give addresses, networks, ranges or names, or --local";
  }
  if (s.local && (!s.targets.empty() || !s.target_files.empty() || !s.discover.empty())) {
    // The library searches the local network in place of the targets: none would be searched.
    line.action = CommandLine::kUsageError;
    line.error = "--local searches the local network instead of targets: give one or the other";
  }
  if (!s.exclude.empty() && (s.local || s.host_masks)) {
    line.action = CommandLine::kUsageError;
    line.error =
        "--exclude cannot keep addresses out of the networks that --local and --host-masks "
        "learn during the search";
  }
  return line;
}

}  // namespace vorad::scan
