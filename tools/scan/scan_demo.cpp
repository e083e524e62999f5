#include "scan_demo.h"

#include <cstdio>
#include <string>

#ifndef _WIN32
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#endif

namespace vorad::scan {

#ifdef _WIN32

int RunDemo(const char*, bool) {
  std::fprintf(stderr,
               "vorad-scan: the demo runs on Linux, where vorad-printer-sim plays the printers.\n");
  return 3;
}

#else

namespace {

// The demo network: printers on 127.77.0.0/24, and on a /22 at 127.77.8.0 whose mask the
// printer at 127.77.8.20 tells (when raw sockets are allowed; else the search takes a /24).
const char kSimulatorArgs[] =
    "--answer 127.77.0.10 --answer 127.77.0.23 --answer 127.77.0.42 --answer 127.77.0.57 "
    "--answer 127.77.0.200 --answer 127.77.8.20 --answer 127.77.9.33 --answer 127.77.10.5 "
    "--mask 127.77.8.20=255.255.252.0 --payload DEMO-PRINTER --duration 600";
const char kScanArgs[] =
    "--names --threads 64 --timeout 200 --retries 1 127.77.0.0/24 --discover-mask 127.77.8.0";
const char kJsonScanArgs[] =
    "--json --names --threads 64 --timeout 200 --retries 1 127.77.0.0/24 "
    "--discover-mask 127.77.8.0";

const char kHosts[] =
    "127.0.0.1 localhost\n"
    "127.0.1.1 vorad-demo\n"
    "127.77.0.10 lobby-laser.demo\n"
    "127.77.0.23 finance-color.demo\n"
    "127.77.0.57 warehouse-label.demo\n"
    "127.77.0.200 plotter-a0.demo\n"
    "127.77.8.20 lab-printer.demo\n"
    "127.77.9.33 lab-mfp.demo\n"
    "127.77.10.5 caf\xc3\xa9-druck.demo\n";

// Runs inside the namespace: its own hosts file and a resolver that reaches nothing, loopback
// up, the simulator in the background, then the scan.
const char kScript[] =
    "set -e\n"
    "dir=$1 sim=$2 scan=$3\n"
    "mount --bind \"$dir/hosts\" /etc/hosts\n"
    "mount --bind \"$dir/resolv.conf\" /etc/resolv.conf\n"
    "ip link set lo up\n"
    "hostname vorad-demo\n"
    "set +e\n"
    "trap '' INT\n"
    "\"$sim\" $4 >\"$dir/sim.out\" 2>&1 &\n"
    "pid=$!\n"
    "for i in $(seq 50); do grep -q ready \"$dir/sim.out\" && break; sleep 0.1; done\n"
    "{ echo 'Demo: vorad-printer-sim plays 8 printers on 127.77.0.0/24 and 127.77.8.0/22.'\n"
    "  echo \"Running: vorad-scan $5\"; echo; } >&2\n"
    "\"$scan\" $5\n"
    "status=$?\n"
    "kill $pid 2>/dev/null; wait $pid 2>/dev/null\n"
    "rm -rf \"$dir\"\n"
    "exit $status\n";

std::string Directory(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

}  // namespace

int RunDemo(const char*, bool json) {
  const char* scan_args = json ? kJsonScanArgs : kScanArgs;
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) {
    std::fprintf(stderr, "vorad-scan: cannot find where vorad-scan is\n");
    return 3;
  }
  self[n] = '\0';
  const std::string simulator = Directory(self) + "/vorad-printer-sim";
  if (access(simulator.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "vorad-scan: the demo needs %s\n", simulator.c_str());
    return 3;
  }
  char pattern[] = "/tmp/vorad-demo-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("vorad-scan: mkdtemp");
    return 3;
  }
  const std::string dir = pattern;
  std::ofstream(dir + "/hosts") << kHosts;
  std::ofstream(dir + "/resolv.conf") << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";

  // A network namespace of the demo's own, made by an ordinary user through a user namespace:
  // nothing that the demo sends or looks up can leave the machine.
  std::string script = kScript;
  if (getuid() == 0) {
    execlp("unshare", "unshare", "--net", "--mount", "--uts", "--", "sh", "-c", script.c_str(),
           "sh", dir.c_str(), simulator.c_str(), self, kSimulatorArgs, scan_args,
           static_cast<char*>(nullptr));
  } else {
    execlp("unshare", "unshare", "--user", "--map-root-user", "--net", "--mount", "--uts", "--",
           "sh", "-c", script.c_str(), "sh", dir.c_str(), simulator.c_str(), self, kSimulatorArgs,
           scan_args, static_cast<char*>(nullptr));
  }
  std::fprintf(stderr,
               "vorad-scan: the demo needs a network namespace of its own (unshare from "
               "util-linux, and user namespaces or root), so that it cannot reach the network\n");
  return 3;
}

#endif

}  // namespace vorad::scan
