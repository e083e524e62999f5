// What vorad-scan prints of a search: device lines and a summary, as text or as JSON lines.
#ifndef VORAD_TOOLS_SCAN_REPORT_H
#define VORAD_TOOLS_SCAN_REPORT_H

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorad::scan {

struct Device {
  enum class Name { kNotAsked, kFound, kNotFound } lookup = Name::kNotAsked;
  std::string address;  // a.b.c.d
  std::string name;     // when found
  std::string community;
};

// A device record as the library delivers it; false when it is not one.
bool ReadDevice(const void* record, int32_t size, Device* device);

// The devices of a search, each address once, in the order first found. A device may answer
// every probe and more, and the library reports each answer: a later record of an address takes
// the kept one's place only when it tells more (a name over a lookup that found none, over no
// lookup).
class DeviceList {
 public:
  // True when the address is new.
  bool Add(const Device& device);
  const std::vector<Device>& Devices() const { return devices_; }
  std::size_t Size() const { return devices_.size(); }

 private:
  std::vector<Device> devices_;
  std::unordered_map<std::string, std::size_t> places_;  // by address
};

// Text from outside (a name, a community) as it may reach a terminal or a file: valid UTF-8
// with a backslash written as \\, every control character (below 0x20, 0x7F, U+0080 to U+009F)
// written as \r, \n, \t, \xNN or \u00NN, each byte that is not UTF-8 as \xNN, and U+FFFE and U+FFFF
// as \uNNNN, so that it holds only characters that a terminal shows and that XML allows.
std::string PrintableText(const std::string& text);

// One line of the table, without its newline; names and communities are printable text.
std::string DeviceText(const Device& device);
std::string DeviceTableHeader();

// The reason that the library's log gives for a failed search: its own error and failure lines,
// matched whole in the fixed shapes in which the library writes them, each once, in their order.
// A line of any other shape, an answer's text among them, is never taken.
std::string LibraryFailure(std::istream& log);
// What the library's log says of a search that had to slow down for the system (sends it
// refused for want of room, and how long the search waited), in the library's own words; empty
// when it had not.
std::string LibraryNote(std::istream& log);

struct StartInfo {
  uint64_t addresses = 0;
  bool addresses_exact = true;  // false when networks whose mask is learnt come on top
  uint32_t threads = 0, timeout_ms = 0, retries = 0;
  bool names = false;
  double worst_case_seconds = 0;
};

struct Summary {
  int devices = 0;
  std::optional<uint64_t> addresses_probed;  // none when it cannot be told
  bool addresses_exact = true;
  double seconds = 0;
  int result = 0;
  bool interrupted = false;
  std::string failure;  // why the search failed, when the library said
};

// One JSON object each, on one line, without its newline. Names and communities pass as UTF-8;
// bytes that are not UTF-8 become U+FFFD.
std::string StartJson(const StartInfo& start);
std::string DeviceJson(const Device& device);
std::string SummaryJson(const Summary& summary);

}  // namespace vorad::scan

#endif
