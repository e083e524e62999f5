// What vorad-scan prints of a search: device lines and a summary, as text or as JSON lines.
#ifndef VORAD_TOOLS_SCAN_REPORT_H
#define VORAD_TOOLS_SCAN_REPORT_H

#include <cstdint>
#include <optional>
#include <string>

namespace vorad::scan {

struct Device {
  enum class Name { kNotAsked, kFound, kNotFound } lookup = Name::kNotAsked;
  std::string address;  // a.b.c.d
  std::string name;     // when found
  std::string community;
};

// A device record as the library delivers it; false when it is not one.
bool ReadDevice(const void* record, int32_t size, Device* device);

std::string DeviceText(const Device& device);  // one line of the table, without its newline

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
