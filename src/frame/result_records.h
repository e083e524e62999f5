// The device and progress records that the host's callback receives.
#ifndef VORAD_FRAME_RESULT_RECORDS_H
#define VORAD_FRAME_RESULT_RECORDS_H

#include <cstdint>
#include <string_view>
#include <vector>

namespace vorad {

// A device record's bytes, exactly as the callback receives them; empty when its memory could
// not be had (such a record is never queued or delivered).
using DeviceRecordBytes = std::vector<uint8_t>;

// `net_address` holds the device's address as it stood in the answer: its bytes in memory are the
// address in network order. An empty name makes the unnamed form; the name starts at byte 13.
DeviceRecordBytes MakeDeviceRecord(uint32_t net_address, std::string_view host_name);
// "NoHostName" from byte 12.
DeviceRecordBytes MakeNoHostNameRecord(uint32_t net_address);

constexpr char kNoHostName[] = "NoHostName";

}  // namespace vorad

#endif
