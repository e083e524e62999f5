#include "scan_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "vorad32.h"

namespace vorad::scan {

namespace {

using json = nlohmann::ordered_json;

// The tag, the length and the address take four bytes each; ReadDevice looks at the two bytes
// behind them for the name.
constexpr int32_t kFixedSize = 12, kCommunitySize = AD_COMMUNITY_NAME_SIZE;

// The text at `offset`, up to its terminating zero or the record's end.
std::string TextAt(const unsigned char* bytes, int32_t size, int32_t offset) {
  // An offset outside the record, negative ones included, gives empty text, so ReadDevice can pass
  // an offset that it computed from the length.
  if (offset < 0 || offset >= size) return "";
  const void* end = std::memchr(bytes + offset, 0, static_cast<std::size_t>(size - offset));
  const std::size_t length = end ? static_cast<const unsigned char*>(end) - (bytes + offset)
                                 : static_cast<std::size_t>(size - offset);
  return std::string(reinterpret_cast<const char*>(bytes + offset), length);
}

// An indent of -1 keeps the object on one line. The replace handler matters because dump otherwise
// throws on a string that is not valid UTF-8, and names and communities come from the network.
std::string Dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The result is still in seconds, rounded to three decimals: 1.23456 becomes 1235 / 1000 = 1.235.
double Milliseconds(double seconds) {
  return std::round(seconds * 1000) / 1000;
}

}  // namespace

// Fills the device only after the size, the tag and the length have been checked, so a false
// return leaves it untouched.
bool ReadDevice(const void* record, int32_t size, Device* device) {
  const unsigned char* bytes = static_cast<const unsigned char*>(record);
  if (size < kFixedSize + 2 + kCommunitySize) return false;
  int32_t tag, length;
  std::memcpy(&tag, bytes, 4);
  std::memcpy(&length, bytes + 4, 4);
  // The length field leaves out the eight bytes of the tag and of itself.
  if (tag != AD_DEVICE_RECORD_TAG || length + 8 != size) return false;
  char address[16];
  std::snprintf(address, sizeof(address), "%u.%u.%u.%u", bytes[8], bytes[9], bytes[10], bytes[11]);
  device->address = address;
  // The community is found from the record's end, because the name before it varies in length.
  device->community = TextAt(bytes, size, length - 72);
  device->name.clear();
  if (bytes[12] != 0) {
    // The "NoHostName" form: the lookup ran and found no confirmed name.
    device->lookup = Device::Name::kNotFound;
  } else if (bytes[13] != 0) {
    device->lookup = Device::Name::kFound;
    // Passing the community's offset as the size stops an unterminated name from running into the
    // community.
    device->name = TextAt(bytes, length - 72, 13);
  } else {
    device->lookup = Device::Name::kNotAsked;
  }
  return true;
}

namespace {

int Informative(const Device& d) {
  return d.lookup == Device::Name::kFound ? 2 : d.lookup == Device::Name::kNotFound ? 1 : 0;
}

}  // namespace

bool DeviceList::Add(const Device& device) {
  const auto [place, fresh] = places_.emplace(device.address, devices_.size());
  if (fresh) {
    devices_.push_back(device);
  } else if (Informative(device) > Informative(devices_[place->second])) {
    devices_[place->second] = device;
  }
  return fresh;
}

std::string PrintableText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  char escape[8];
  for (std::size_t i = 0; i < size;) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      if (c == '\\') {
        out += "\\\\";  // else "\\x1b" in a name would read as the escape of an ESC byte
      } else if (c == '\r' || c == '\n' || c == '\t') {
        out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        std::snprintf(escape, sizeof(escape), "\\x%02x", c);
        out += escape;
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A UTF-8 sequence: its length from the lead byte, then its continuation bytes, shortest
    // form only, no surrogate, nothing above U+10FFFF.
    const std::size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                               : c >= 0xE0 && c <= 0xEF ? 3
                               : c >= 0xF0 && c <= 0xF4 ? 4
                                                        : 0;
    uint32_t code = length == 2 ? c & 0x1Fu : length == 3 ? c & 0x0Fu : c & 0x07u;
    bool valid = length != 0 && i + length <= size;
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (bytes[i + k] & 0xC0) == 0x80;
      code = code << 6 | (bytes[i + k] & 0x3Fu);
    }
    valid = valid && !(length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) &&
            !(length == 4 && (code < 0x10000 || code > 0x10FFFF));
    if (!valid) {
      std::snprintf(escape, sizeof(escape), "\\x%02x", c);
      out += escape;
      ++i;
    } else if (code <= 0x9F || code == 0xFFFE || code == 0xFFFF) {
      std::snprintf(escape, sizeof(escape), "\\u%04x", static_cast<unsigned>(code));
      out += escape;
      i += length;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

namespace {

// Columns count characters: UTF-8 continuation bytes take no column.
std::string Padded(const std::string& text, std::size_t width) {
  std::size_t columns = 0;
  for (unsigned char c : text) columns += (c & 0xC0) != 0x80;
  // Text wider than the column is not cut; it pushes the rest of its line to the right.
  return text + std::string(columns < width ? width - columns : 0, ' ');
}

}  // namespace

// The name is made printable before it is padded, so that Padded counts the characters of the
// escaped form. The widths 16 and 32 must match those in DeviceTableHeader.
std::string DeviceText(const Device& device) {
  const std::string shown = device.lookup == Device::Name::kFound      ? PrintableText(device.name)
                            : device.lookup == Device::Name::kNotFound ? "(no name)"
                                                                       : "-";
  return Padded(device.address, 16) + " " + Padded(shown, 32) + " " +
         PrintableText(device.community);
}

std::string DeviceTableHeader() {
  return Padded("ADDRESS", 16) + " " + Padded("NAME", 32) + " COMMUNITY";
}

namespace {

// The library's own texts of error and failure lines: whole, or a fixed text, a decimal number
// and a fixed end.
struct LineShape {
  const char* text;
  const char* after_number;  // nullptr: the text is the whole line
  bool failure;              // the search's own failure line, which comes last
};

constexpr LineShape kFailureShapes[] = {
    {"Initialization failure in StartSearch()!!!", nullptr, true},
    {"General failure in StartSearch()!!!", nullptr, true},
    {"Bad search type???", nullptr, false},
    {"Select error on send. Error = ", ".", false},
    {"UDP sendto() error. Error = ", ".", false},
    {"ICMP sendto() error. Error = ", ".", false},
    {"ARP sendto() error. Error = ", ".", false},
    {"A probe could not be sent: a device may be missed.", nullptr, false},
    {"Receive error on ICMP socket. Error = ", ".", false},
    {"AD: UDP receive error. Error = ", ".", false},
    {"Error creating thread. Error = ", ".", false},
    {"Unable to register hidden window class (rc = ", ")", false},
    {"Unable to create message window (rc = ", ")", false},
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The shape that the whole text has, or nullptr.
const LineShape* ShapeOf(const std::string& text) {
  for (const LineShape& shape : kFailureShapes) {
    const std::size_t n = std::strlen(shape.text);
    // Compares only the first n characters; what follows them is judged below.
    if (text.compare(0, n, shape.text) != 0) continue;
    if (!shape.after_number) {
      if (text.size() == n) return &shape;
      continue;
    }
    std::size_t i = n;
    if (i < text.size() && text[i] == '-') ++i;
    // At least one digit and at most ten are taken after an optional minus. An eleventh digit
    // stays in the rest, which then differs from after_number, so the line is refused.
    const std::size_t digits = i;
    while (i < text.size() && IsDigit(text[i]) && i - digits < 10) ++i;
    if (i > digits && text.compare(i, std::string::npos, shape.after_number) == 0) return &shape;
  }
  return nullptr;
}

}  // namespace

// Reads the log to its end and keeps recognised texts in two lists, so that the result has the
// errors first and the search's own failure lines last, joined by spaces.
std::string LibraryFailure(std::istream& log) {
  constexpr std::size_t kMostErrors = 3;
  std::vector<std::string> errors, failures;
  for (std::string line; std::getline(log, line);) {
    // A log with CRLF line ends leaves the carriage return on the line, which would defeat the
    // whole-line match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "HH:MM:SS: " and then the library's text.
    if (line.size() < 10 || !IsDigit(line[0]) || !IsDigit(line[1]) || line[2] != ':' ||
        !IsDigit(line[3]) || !IsDigit(line[4]) || line[5] != ':' || !IsDigit(line[6]) ||
        !IsDigit(line[7]) || line[8] != ':' || line[9] != ' ') {
      continue;
    }
    const std::string text = line.substr(10);
    const LineShape* shape = ShapeOf(text);
    if (!shape) continue;
    std::vector<std::string>& kept = shape->failure ? failures : errors;
    // The time is already cut off, so the same error logged at two times counts once; the same
    // text with another number counts as new.
    if (std::find(kept.begin(), kept.end(), text) != kept.end()) continue;
    // The limit holds for errors alone: a flood of them cannot keep out the failure line that
    // comes after them.
    if (!shape->failure && kept.size() == kMostErrors) continue;
    kept.push_back(text);
  }
  std::string reason;
  for (const std::vector<std::string>* list : {&errors, &failures}) {
    for (const std::string& text : *list) reason += (reason.empty() ? "" : " ") + text;
  }
  return reason;
}

namespace {

// Whether `text` at `*at` holds 1 to 10 digits, which it passes.
bool SkipDigits(const std::string& text, std::size_t* at) {
  const std::size_t first = *at;
  while (*at < text.size() && IsDigit(text[*at]) && *at - first < 10) ++*at;
  return *at > first;
}

bool SkipText(const std::string& text, std::size_t* at, const char* expected) {
  const std::size_t n = std::strlen(expected);
  if (text.compare(*at, n, expected) != 0) return false;
  *at += n;
  return true;
}

// "The system refused N sends for want of room; the search waited S.T s for it."
bool IsRefusalLine(const std::string& text) {
  std::size_t at = 0;
  return SkipText(text, &at, "The system refused ") && SkipDigits(text, &at) &&
         SkipText(text, &at, " sends for want of room; the search waited ") &&
         SkipDigits(text, &at) && SkipText(text, &at, ".") && SkipDigits(text, &at) &&
         SkipText(text, &at, " s for it.") && at == text.size();
}

}  // namespace

std::string LibraryNote(std::istream& log) {
  std::string note;
  for (std::string line; std::getline(log, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 10 && line[2] == ':' && line[5] == ':' && line[8] == ':' &&
        IsRefusalLine(line.substr(10))) {
      note = line.substr(10);
    }
  }
  return note;
}

// The ordered JSON type writes the keys in the order given here instead of sorting them.
std::string StartJson(const StartInfo& start) {
  json j = {{"type", "start"},
            {"addresses", start.addresses},
            {"addresses_exact", start.addresses_exact},
            {"threads", start.threads},
            {"timeout_ms", start.timeout_ms},
            {"tries", start.retries},
            {"names", start.names},
            {"worst_case_seconds", Milliseconds(start.worst_case_seconds)}};
  return Dump(j);
}

std::string DeviceJson(const Device& device) {
  // Indexed by the value of Device::Name, so the order here must follow kNotAsked, kFound,
  // kNotFound.
  static const char* const kLookup[] = {"off", "found", "failed"};
  json j = {{"type", "device"},
            {"address", device.address},
            {"name", device.lookup == Device::Name::kFound ? json(device.name) : json(nullptr)},
            {"name_lookup", kLookup[static_cast<int>(device.lookup)]},
            {"community", device.community}};
  return Dump(j);
}

// A probed count that cannot be told is null, which keeps it apart from a count of 0.
std::string SummaryJson(const Summary& s) {
  json j = {{"type", "summary"},
            {"devices", s.devices},
            {"addresses_probed", s.addresses_probed ? json(*s.addresses_probed) : json(nullptr)},
            {"addresses_exact", s.addresses_exact},
            {"seconds", Milliseconds(s.seconds)},
            {"result", s.result},
            {"interrupted", s.interrupted},
            {"failure", s.failure.empty() ? json(nullptr) : json(s.failure)}};
  return Dump(j);
}

}  // namespace vorad::scan
