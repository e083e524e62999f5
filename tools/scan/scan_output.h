// The files that vorad-scan writes beside the screen, in the layouts that nmap's users and the
// tools that import nmap's results read: normal text (-oN), XML (-oX) and grepable lines (-oG).
#ifndef VORAD_TOOLS_SCAN_OUTPUT_H
#define VORAD_TOOLS_SCAN_OUTPUT_H

#include <ctime>
#include <string>

#include "scan_report.h"

namespace vorad::scan {

struct RunInfo {
  std::string command_line;  // as the user gave it
  std::string version;
  std::time_t start = 0;
  int verbosity = 0;
  std::string stylesheet;  // the XML's stylesheet reference, or "" for none
};

// The local time as C's ctime writes it: "Tue Nov 14 22:13:20 2023".
std::string TimeText(std::time_t when);

// Text for an XML attribute or element: printable text with & < > " ' as references.
std::string XmlText(const std::string& text);

// Each piece ends with its newline. The XML is nmap's layout: an nmaprun root, then each device
// as a host that is up, with its IPv4 address, its name as a PTR hostname and port 9200/udp
// open, then the run's statistics. With a stylesheet, a browser shows the file as a report.
std::string XmlStart(const RunInfo& run);
std::string XmlHost(const Device& device, std::time_t found);
std::string XmlEnd(const Summary& summary, std::time_t end);

std::string GrepableStart(const RunInfo& run);
// nmap's two lines of a host: "Host: a.b.c.d (name)\tStatus: Up", then its Ports line.
std::string GrepableHost(const Device& device);
std::string GrepableEnd(const Summary& summary, std::time_t end);

// The first and last lines of the normal output, which frame the text of the screen.
std::string NormalStart(const RunInfo& run);
std::string NormalEnd(const Summary& summary, std::time_t end);

}  // namespace vorad::scan

#endif
