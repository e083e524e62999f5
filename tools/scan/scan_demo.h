// vorad-scan --demo: printers on a private loopback network, found by a real scan.
#ifndef VORAD_TOOLS_SCAN_DEMO_H
#define VORAD_TOOLS_SCAN_DEMO_H

namespace vorad::scan {

// Runs the demo and returns vorad-scan's exit status; it does not return on success on Linux,
// where it replaces the process with the demo. With `json` the scan writes JSON lines.
int RunDemo(const char* program, bool json);

}  // namespace vorad::scan

#endif
