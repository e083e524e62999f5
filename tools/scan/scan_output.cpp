#include "scan_output.h"

#include <cstdio>

namespace vorad::scan {

namespace {

std::string Number(double value, const char* format) {
  char text[48];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

std::string Epoch(std::time_t when) {
  return std::to_string(static_cast<long long>(when));
}

uint64_t Probed(const Summary& s) {
  return s.addresses_probed ? *s.addresses_probed : static_cast<uint64_t>(s.devices);
}

// nmap's closing sentence: "... -- 254 IP addresses (3 hosts up) scanned in 1.23 seconds".
std::string Totals(const Summary& s) {
  const uint64_t probed = Probed(s);
  return std::to_string(probed) + " IP address" + (probed == 1 ? "" : "es") + " (" +
         std::to_string(s.devices) + " host" + (s.devices == 1 ? "" : "s") + " up) scanned in " +
         Number(s.seconds, "%.2f") + " seconds";
}

std::string Attribute(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + XmlText(value) + "\"";
}

// What went wrong with the run, for the comment lines and the XML's error message.
std::string Trouble(const Summary& s) {
  if (s.interrupted) return "the search was interrupted";
  if (s.result != 0) {
    return "the search failed" + (s.failure.empty() ? std::string() : ": " + s.failure);
  }
  return "";
}

}  // namespace

std::string TimeText(std::time_t when) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm* t = std::localtime(&when);
  if (!t) return "";
  char text[64];
  std::snprintf(text, sizeof(text), "%s %s %2d %02d:%02d:%02d %d", kDays[t->tm_wday % 7],
                kMonths[t->tm_mon % 12], t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec,
                t->tm_year + 1900);
  return text;
}

std::string XmlText(const std::string& text) {
  std::string out;
  for (char c : PrintableText(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string XmlStart(const RunInfo& run) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE nmaprun>\n" +
         (run.stylesheet.empty()
              ? std::string()
              : "<?xml-stylesheet" + Attribute("href", run.stylesheet) + " type=\"text/xsl\"?>\n") +
         "<nmaprun" + Attribute("scanner", "vorad-scan") + Attribute("args", run.command_line) +
         Attribute("start", Epoch(run.start)) + Attribute("startstr", TimeText(run.start)) +
         Attribute("version", run.version) + Attribute("xmloutputversion", "1.05") +
         ">\n"
         "<scaninfo type=\"udp\" protocol=\"udp\" numservices=\"1\" services=\"9200\"/>\n"
         "<verbose level=\"" +
         std::to_string(run.verbosity < 0 ? 0 : run.verbosity) +
         "\"/>\n"
         "<debugging level=\"0\"/>\n";
}

std::string XmlHost(const Device& device, std::time_t found) {
  std::string xml = "<host" + Attribute("starttime", Epoch(found)) +
                    Attribute("endtime", Epoch(found)) +
                    "><status state=\"up\" reason=\"udp-response\" reason_ttl=\"0\"/>\n"
                    "<address" +
                    Attribute("addr", device.address) + " addrtype=\"ipv4\"/>\n<hostnames>\n";
  if (device.lookup == Device::Name::kFound) {
    xml += "<hostname" + Attribute("name", device.name) + " type=\"PTR\"/>\n";
  }
  xml +=
      "</hostnames>\n"
      "<ports><port protocol=\"udp\" portid=\"9200\">"
      "<state state=\"open\" reason=\"udp-response\" reason_ttl=\"0\"/>"
      "<service name=\"vorad-printer\"" +
      Attribute("extrainfo", "community " + device.community) +
      " method=\"probed\" conf=\"10\"/></port>\n"
      "</ports>\n"
      "</host>\n";
  return xml;
}

std::string XmlEnd(const Summary& s, std::time_t end) {
  const uint64_t probed = Probed(s);
  const std::string trouble = Trouble(s);
  const uint64_t up = static_cast<uint64_t>(s.devices);
  return "<runstats><finished" + Attribute("time", Epoch(end)) +
         Attribute("timestr", TimeText(end)) +
         Attribute("summary", "vorad-scan done at " + TimeText(end) + "; " + Totals(s)) +
         Attribute("elapsed", Number(s.seconds, "%.2f")) +
         Attribute("exit", s.result == 0 && !s.interrupted ? "success" : "error") +
         (trouble.empty() ? std::string() : Attribute("errormsg", trouble)) + "/>" + "<hosts" +
         Attribute("up", std::to_string(up)) +
         Attribute("down", std::to_string(probed > up ? probed - up : 0)) +
         Attribute("total", std::to_string(probed)) +
         "/>\n"
         "</runstats>\n"
         "</nmaprun>\n";
}

std::string GrepableStart(const RunInfo& run) {
  return NormalStart(run);
}

std::string GrepableHost(const Device& device) {
  const std::string name =
      device.lookup == Device::Name::kFound ? PrintableText(device.name) : std::string();
  const std::string host = "Host: " + device.address + " (" + name + ")";
  return host + "\tStatus: Up\n" + host +
         "\tPorts: 9200/open/udp//vorad-printer///\tCommunity: " + PrintableText(device.community) +
         "\n";
}

std::string GrepableEnd(const Summary& summary, std::time_t end) {
  return NormalEnd(summary, end);
}

std::string NormalStart(const RunInfo& run) {
  return "# vorad-scan " + run.version + " scan initiated " + TimeText(run.start) +
         " as: " + PrintableText(run.command_line) + "\n";
}

std::string NormalEnd(const Summary& s, std::time_t end) {
  const std::string trouble = Trouble(s);
  return (trouble.empty() ? std::string() : "# " + PrintableText(trouble) + "\n") +
         "# vorad-scan done at " + TimeText(end) + " -- " + Totals(s) + "\n";
}

}  // namespace vorad::scan
