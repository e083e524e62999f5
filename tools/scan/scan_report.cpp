#include "scan_report.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "vorad32.h"

namespace vorad::scan {

namespace {

using json = nlohmann::ordered_json;

constexpr int32_t kFixedSize = 12, kCommunitySize = AD_COMMUNITY_NAME_SIZE;

// The text at `offset`, up to its terminating zero or the record's end.
std::string TextAt(const unsigned char* bytes, int32_t size, int32_t offset) {
  if (offset < 0 || offset >= size) return "";
  const void* end = std::memchr(bytes + offset, 0, static_cast<std::size_t>(size - offset));
  const std::size_t length = end ? static_cast<const unsigned char*>(end) - (bytes + offset)
                                 : static_cast<std::size_t>(size - offset);
  return std::string(reinterpret_cast<const char*>(bytes + offset), length);
}

std::string Dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

double Milliseconds(double seconds) {
  return std::round(seconds * 1000) / 1000;
}

}  // namespace

bool ReadDevice(const void* record, int32_t size, Device* device) {
  const unsigned char* bytes = static_cast<const unsigned char*>(record);
  if (size < kFixedSize + 2 + kCommunitySize) return false;
  int32_t tag, length;
  std::memcpy(&tag, bytes, 4);
  std::memcpy(&length, bytes + 4, 4);
  if (tag != AD_DEVICE_RECORD_TAG || length + 8 != size) return false;
  char address[16];
  std::snprintf(address, sizeof(address), "%u.%u.%u.%u", bytes[8], bytes[9], bytes[10], bytes[11]);
  device->address = address;
  device->community = TextAt(bytes, size, length - 72);
  device->name.clear();
  if (bytes[12] != 0) {
    // The "NoHostName" form: the lookup ran and found no confirmed name.
    device->lookup = Device::Name::kNotFound;
  } else if (bytes[13] != 0) {
    device->lookup = Device::Name::kFound;
    device->name = TextAt(bytes, length - 72, 13);
  } else {
    device->lookup = Device::Name::kNotAsked;
  }
  return true;
}

std::string DeviceText(const Device& device) {
  const std::string shown = device.lookup == Device::Name::kFound      ? device.name
                            : device.lookup == Device::Name::kNotFound ? "(no name)"
                                                                       : "-";
  // Columns count characters: UTF-8 continuation bytes take no column.
  auto padded = [](const std::string& text, std::size_t width) {
    std::size_t columns = 0;
    for (unsigned char c : text) columns += (c & 0xC0) != 0x80;
    return text + std::string(columns < width ? width - columns : 0, ' ');
  };
  return padded(device.address, 16) + " " + padded(shown, 32) + " " + device.community;
}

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
  static const char* const kLookup[] = {"off", "found", "failed"};
  json j = {{"type", "device"},
            {"address", device.address},
            {"name", device.lookup == Device::Name::kFound ? json(device.name) : json(nullptr)},
            {"name_lookup", kLookup[static_cast<int>(device.lookup)]},
            {"community", device.community}};
  return Dump(j);
}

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
