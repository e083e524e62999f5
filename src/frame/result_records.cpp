#include "frame/result_records.h"

#include <cstring>
#include <new>

#include "base/byte_buffer.h"
#include "frame/community_name.h"
#include "vorad32.h"

namespace vorad {

namespace {

constexpr std::size_t kFixedBytes = 8 + 4;             // tag, length, address
constexpr std::size_t kRecordBaseLength = 4 + 2 + 80;  // address, two name bytes, community

// Tag, length, address, the name area of `name_length` + 2 bytes as `name_area` writes it, and
// the community field: the name, zero bytes to its end.
template <typename NameArea>
DeviceRecordBytes Make(uint32_t net_address, std::size_t name_length, NameArea name_area) {
  DeviceRecordBytes record;
  try {
    record.assign(kFixedBytes + name_length + 2 + kCommunityNameSize, 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  char community[kCommunityNameSize];
  CopyCommunityName(community);
  ByteWriter out(record.data(), record.size());
  out.LittleEndian32(static_cast<uint32_t>(AD_DEVICE_RECORD_TAG));
  out.LittleEndian32(static_cast<uint32_t>(kRecordBaseLength + name_length));
  out.Bytes(&net_address, 4);
  name_area(out);
  out.Seek(kFixedBytes + name_length + 2);
  out.Bytes(community, strnlen(community, kCommunityNameSize - 1));
  if (!out.Ok()) return {};
  return record;
}

}  // namespace

DeviceRecordBytes MakeDeviceRecord(uint32_t net_address, std::string_view host_name) {
  return Make(net_address, host_name.size(), [&](ByteWriter& out) {
    out.U8(0);
    out.Bytes(host_name.data(), host_name.size());
  });
}

DeviceRecordBytes MakeNoHostNameRecord(uint32_t net_address) {
  // L is 10: the text fills bytes 12 to 21, bytes 22 and 23 stay zero, the community starts at 24.
  constexpr std::size_t kTextLength = sizeof(kNoHostName) - 1;
  return Make(net_address, kTextLength,
              [&](ByteWriter& out) { out.Bytes(kNoHostName, kTextLength); });
}

}  // namespace vorad
