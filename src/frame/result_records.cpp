#include "frame/result_records.h"

#include <cstring>
#include <new>

#include "frame/community_name.h"
#include "vorad32.h"

namespace vorad {

namespace {

constexpr std::size_t kFixedBytes = 8 + 4;             // tag, length, address
constexpr std::size_t kRecordBaseLength = 4 + 2 + 80;  // address, two name bytes, community

void PutLittleEndian(uint8_t* at, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Tag, length and address; a zeroed name area and community field of `name_length` + 82 bytes,
// with the community name copied from the field's start.
DeviceRecordBytes Frame(uint32_t net_address, std::size_t name_length) {
  DeviceRecordBytes record;
  try {
    record.assign(kFixedBytes + name_length + 2 + kCommunityNameSize, 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  PutLittleEndian(&record[0], AD_DEVICE_RECORD_TAG);
  PutLittleEndian(&record[4], static_cast<int32_t>(kRecordBaseLength + name_length));
  std::memcpy(&record[8], &net_address, 4);
  std::size_t community = 14 + name_length;
  std::memcpy(&record[community], CommunityName, strnlen(CommunityName, kCommunityNameSize - 1));
  return record;
}

}  // namespace

DeviceRecordBytes MakeDeviceRecord(uint32_t net_address, std::string_view host_name) {
  DeviceRecordBytes record = Frame(net_address, host_name.size());
  if (!record.empty()) host_name.copy(reinterpret_cast<char*>(&record[13]), host_name.size());
  return record;
}

DeviceRecordBytes MakeNoHostNameRecord(uint32_t net_address) {
  // L is 10: the text fills bytes 12 to 21, bytes 22 and 23 stay zero, the community starts at 24.
  constexpr std::size_t kTextLength = sizeof(kNoHostName) - 1;
  DeviceRecordBytes record = Frame(net_address, kTextLength);
  if (!record.empty()) std::memcpy(&record[12], kNoHostName, kTextLength);
  return record;
}

}  // namespace vorad
