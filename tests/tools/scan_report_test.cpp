#include "scan_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "vorad32.h"

namespace vorad::scan {
namespace {

using nlohmann::json;

// A device record of 10.1.2.3 in one of the library's three name forms.
std::vector<unsigned char> Record(const std::string& name_area, const std::string& community) {
  std::vector<unsigned char> r(12 + name_area.size() + AD_COMMUNITY_NAME_SIZE, 0);
  const int32_t tag = AD_DEVICE_RECORD_TAG, length = static_cast<int32_t>(r.size()) - 8;
  std::memcpy(r.data(), &tag, 4);
  std::memcpy(r.data() + 4, &length, 4);
  const unsigned char address[4] = {10, 1, 2, 3};
  std::memcpy(r.data() + 8, address, 4);
  std::memcpy(r.data() + 12, name_area.data(), name_area.size());
  std::memcpy(r.data() + 12 + name_area.size(), community.data(), community.size());
  return r;
}

json DeviceAsJson(const std::vector<unsigned char>& record) {
  Device device;
  EXPECT_TRUE(ReadDevice(record.data(), static_cast<int32_t>(record.size()), &device));
  const std::string line = DeviceJson(device);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  return json::parse(line);
}

TEST(DeviceJson, NamesPassAsUtf8AndAMissingNameIsNull) {
  const std::string cafe = "caf\xc3\xa9-druck.test";
  const std::vector<unsigned char> named = Record(std::string(1, '\0') + cafe + '\0', "lab");
  Device device;
  ASSERT_TRUE(ReadDevice(named.data(), static_cast<int32_t>(named.size()), &device));
  const std::string line = DeviceJson(device);
  EXPECT_NE(line.find(cafe), std::string::npos) << "unescaped UTF-8: " << line;
  EXPECT_EQ(json::parse(line), json::parse(R"({"type":"device","address":"10.1.2.3","name":")" +
                                           cafe + R"(","name_lookup":"found","community":"lab"})"));
  // The community stands in the same column as behind an ASCII name of as many characters.
  EXPECT_EQ(DeviceText(device), "10.1.2.3         " + cafe + std::string(18, ' ') + "lab");

  const json failed = DeviceAsJson(Record(std::string("NoHostName") + '\0' + '\0', "mirtle"));
  EXPECT_TRUE(failed["name"].is_null());
  EXPECT_EQ(failed["name_lookup"], "failed");
  EXPECT_EQ(failed["community"], "mirtle");

  const json unnamed = DeviceAsJson(Record(std::string(2, '\0'), "mirtle"));
  EXPECT_TRUE(unnamed["name"].is_null());
  EXPECT_EQ(unnamed["name_lookup"], "off");
}

TEST(DeviceJson, BytesThatAreNotUtf8StillMakeValidJson) {
  const json j = DeviceAsJson(Record(std::string(2, '\0'), "a\xff\"b\x01"));
  EXPECT_EQ(j["community"], "a\xef\xbf\xbd\"b\x01");
}

TEST(DeviceJson, RefusesWhatIsNotADeviceRecord) {
  Device device;
  std::vector<unsigned char> r = Record(std::string(2, '\0'), "x");
  EXPECT_FALSE(ReadDevice(r.data(), 93, &device)) << "shorter than the smallest record";
  r[4] = 0;  // a length that disagrees with the size
  EXPECT_FALSE(ReadDevice(r.data(), static_cast<int32_t>(r.size()), &device));
  const ProgressRecord progress = {50, 0, {}};
  EXPECT_FALSE(ReadDevice(&progress, sizeof(progress), &device));
}

TEST(SummaryJson, TellsAnUnknownCountAndAFailureAsSuch) {
  Summary s;
  s.devices = 2;
  s.addresses_probed = 509;
  s.seconds = 1.23456;
  EXPECT_EQ(json::parse(SummaryJson(s)),
            json::parse(R"({"type":"summary","devices":2,"addresses_probed":509,
                            "addresses_exact":true,"seconds":1.235,"result":0,
                            "interrupted":false,"failure":null})"));
  s.addresses_probed.reset();
  s.addresses_exact = false;
  s.result = 1;
  s.failure = "Initialization failure in StartSearch()!!!";
  const json failed = json::parse(SummaryJson(s));
  EXPECT_TRUE(failed["addresses_probed"].is_null());
  EXPECT_EQ(failed["failure"], "Initialization failure in StartSearch()!!!");
  EXPECT_EQ(failed["result"], 1);
}

}  // namespace
}  // namespace vorad::scan
