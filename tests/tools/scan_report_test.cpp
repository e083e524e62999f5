#include "scan_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "vorad32.h"

namespace vorad::scan {
namespace {

using nlohmann::json;

// A device record of 10.1.2.3 in one of the library's three name forms.
std::vector<unsigned char> Record(const std::string& name_area, const std::string& community) {
  // The layout is tag at 0, length at 4, address at 8, name area at 12, then a community field of
  // fixed size. The zero fill ends a community that is shorter than its field; one longer than
  // AD_COMMUNITY_NAME_SIZE would be copied past the end of the vector.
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
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so cannot
  // stand in a function that returns json.
  EXPECT_TRUE(ReadDevice(record.data(), static_cast<int32_t>(record.size()), &device));
  const std::string line = DeviceJson(device);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  return json::parse(line);
}

TEST(DeviceJson, NamesPassAsUtf8AndAMissingNameIsNull) {
  // The accented letter takes two bytes, so this name has 16 bytes but 15 characters. The padding
  // goes by characters: 15 and 18 spaces make a column of 33.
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

  // NoHostName in front marks a lookup that failed, and two zero bytes mean that none was made.
  // Both give a null name, so only name_lookup tells them apart.
  const json failed = DeviceAsJson(Record(std::string("NoHostName") + '\0' + '\0', "mirtle"));
  EXPECT_TRUE(failed["name"].is_null());
  EXPECT_EQ(failed["name_lookup"], "failed");
  EXPECT_EQ(failed["community"], "mirtle");

  const json unnamed = DeviceAsJson(Record(std::string(2, '\0'), "mirtle"));
  EXPECT_TRUE(unnamed["name"].is_null());
  EXPECT_EQ(unnamed["name_lookup"], "off");
}

TEST(DeviceJson, BytesThatAreNotUtf8StillMakeValidJson) {
  // 0xff cannot occur in UTF-8 and comes back as U+FFFD (ef bf bd), while the quote and 0x01 are
  // characters that JSON escapes and parsing restores.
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

struct PrintableCase {
  std::string text, shown;
};

// Text from outside reaches a terminal or a file with no byte that acts on a terminal, as valid
// UTF-8 whose characters XML allows; JSON keeps its own escapes.
struct AnswerCase {
  const char* address;
  Device::Name lookup;
  const char* name;
};

// Records of each answer, repeated and in any order: each address once, where it first came,
// with the most that any of its records told.
TEST(DeviceList, HoldsEachAddressOnceWithItsMostInformativeRecord) {
  using N = Device::Name;
  const AnswerCase answers[] = {
      {"10.0.0.7", N::kNotFound, ""},       {"10.0.0.3", N::kFound, "lobby.lab"},
      {"10.0.0.7", N::kFound, "annex.lab"}, {"10.0.0.7", N::kNotFound, ""},
      {"10.0.0.3", N::kNotFound, ""},       {"10.0.0.9", N::kNotAsked, ""},
      {"10.0.0.9", N::kNotAsked, ""},       {"10.0.0.7", N::kFound, "later.lab"},
  };
  DeviceList list;
  std::vector<bool> fresh;
  for (const AnswerCase& a : answers) {
    Device d;
    d.address = a.address;
    d.lookup = a.lookup;
    d.name = a.name;
    d.community = "mirtle";
    fresh.push_back(list.Add(d));
  }
  EXPECT_EQ(fresh, (std::vector<bool>{true, true, false, false, false, true, false, false}));
  ASSERT_EQ(list.Size(), 3u);
  EXPECT_EQ(list.Devices()[0].address, "10.0.0.7");
  EXPECT_EQ(list.Devices()[0].lookup, N::kFound);
  EXPECT_EQ(list.Devices()[0].name, "annex.lab") << "the first name, not a later one";
  EXPECT_EQ(list.Devices()[1].name, "lobby.lab") << "a failed lookup after a name tells less";
  EXPECT_EQ(list.Devices()[2].address, "10.0.0.9");
}

TEST(DeviceText, ShowsControlCharactersAndStrayBytesEscaped) {
  const PrintableCase cases[] = {
      {"plain-name.lab", "plain-name.lab"},
      {"caf\xc3\xa9 \xf0\x9f\x96\xa8", "caf\xc3\xa9 \xf0\x9f\x96\xa8"},
      {"PRN\r\n12:00:00: General failure\x1b[31mred\x07",
       "PRN\\r\\n12:00:00: General failure\\x1b[31mred\\x07"},
      {"tab\there\x7f\x01", "tab\\there\\x7f\\x01"},
      {"c1 \xc2\x9b"
       "2J \xc2\x85",
       "c1 \\u009b2J \\u0085"},  // CSI and NEL as UTF-8
      {"\x9b"
       "2J lone",
       "\\x9b2J lone"},                                           // the 8-bit CSI byte alone
      {"\xff\xc3", "\\xff\\xc3"},                                 // not UTF-8, cut short
      {"\xc0\xaf \xed\xa0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"},    // overlong, surrogate
      {"\xef\xbf\xbe", "\\ufffe"},                                // no XML character
      {"ESC \x1b text \\x1b \\", "ESC \\x1b text \\\\x1b \\\\"},  // the byte, its escape's text
  };
  for (const PrintableCase& c : cases) {
    EXPECT_EQ(PrintableText(c.text), c.shown) << ::testing::PrintToString(c.text);
  }
  const std::vector<unsigned char> hostile =
      Record(std::string(1, '\0') + "evil\x1b]0;owned\x07\r\n" + '\0', "mir\x1b[2Jtle");
  Device device;
  ASSERT_TRUE(ReadDevice(hostile.data(), static_cast<int32_t>(hostile.size()), &device));
  const std::string line = DeviceText(device);
  for (unsigned char c : line) EXPECT_GE(c, 0x20) << line;
  EXPECT_EQ(line, "10.1.2.3         evil\\x1b]0;owned\\x07\\r\\n         mir\\x1b[2Jtle");
  EXPECT_EQ(json::parse(DeviceJson(device))["name"], "evil\x1b]0;owned\x07\r\n");
}

// The reason for a failed search comes from the library's own lines alone: a line of another
// shape, whatever it holds, is never quoted.
TEST(LibraryFailure, QuotesOnlyTheLibrarysOwnFailureLines) {
  std::istringstream log(
      "10:00:00: Start VavuDozuvire Network Search logging.\r\n"
      "10:00:00: Sending UDP to 10.0.0.5\r\n"
      // An answer as the library writes it, its bytes escaped.
      "10:00:00: Receiving UDP response from 10.0.0.5 with data PRN\\r\\n12:00:00: General "
      "failure in StartSearch()!!!\\r\\n\\x1b[31mred\\x07\r\n"
      "10:00:00: No name for 10.0.0.5: Error in the lookup\r\n"
      "10:00:01: Select error on send. Error = 10055.\r\n"
      "10:00:01: Select error on send. Error = 10055.\r\n"
      // Near misses of the library's shapes.
      "10:00:01: Select error on send. Error = 10055. and more\r\n"
      "10:00:01: UDP sendto() error. Error = x.\r\n"
      "General failure in StartSearch()!!!\r\n"
      "1:00:01: General failure in StartSearch()!!!\r\n"
      "10:00:01: General failure in StartSearch()!!!\x1b[31m\r\n"
      "10:00:01: General failure in StartSearch()!!!\r\n"
      "10:00:01: End Network Search logging.\r\n");
  // Lines are quoted without their time, in log order and joined by a space, and the select error
  // that was logged twice appears once. The answer holding the failure text stands before it in
  // the log, so quoting that answer would change how the result starts.
  EXPECT_EQ(LibraryFailure(log),
            "Select error on send. Error = 10055. General failure in StartSearch()!!!");

  std::istringstream setup(
      "09:59:59: Unable to create message window (rc = 1400)\r\n"
      "10:00:00: Initialization failure in StartSearch()!!!\r\n");
  EXPECT_EQ(LibraryFailure(setup),
            "Unable to create message window (rc = 1400) Initialization failure in "
            "StartSearch()!!!");
  std::istringstream none("10:00:00: Sending UDP to 10.0.0.5\n");
  EXPECT_EQ(LibraryFailure(none), "");
}

// The note that a search slowed down for the system is the library's line alone, the last one
// of the log; an answer's text that looks like it is never quoted.
TEST(LibraryNote, QuotesOnlyTheLibrarysOwnRefusalLine) {
  std::istringstream log(
      "10:00:00: Receiving UDP response from 10.0.0.5 with data The system refused 1 sends for "
      "want of room; the search waited 0.1 s for it.\r\n\x1b[31m\r\n"
      "10:00:01: The system refused 12 sends for want of room; the search waited 3.5 s for it."
      " \x1b[31m\r\n"
      "10:00:01: The system refused x sends for want of room; the search waited 3.5 s for it.\r\n"
      "10:00:02: The system refused 12 sends for want of room; the search waited 3.5 s for it.\r\n"
      "10:00:02: End Network Search logging.\r\n");
  EXPECT_EQ(LibraryNote(log),
            "The system refused 12 sends for want of room; the search waited 3.5 s for it.");
  std::istringstream none("10:00:00: Sending UDP to 10.0.0.5\n");
  EXPECT_EQ(LibraryNote(none), "");
}

TEST(SummaryJson, TellsAnUnknownCountAndAFailureAsSuch) {
  Summary s;
  s.devices = 2;
  s.addresses_probed = 509;
  s.seconds = 1.23456;
  // Comparing parsed values leaves key order and spacing free. The seconds are rounded to three
  // decimals, 1.23456 to 1.235, and the fields not set above show a Summary's defaults.
  EXPECT_EQ(json::parse(SummaryJson(s)),
            json::parse(R"({"type":"summary","devices":2,"addresses_probed":509,
                            "addresses_exact":true,"seconds":1.235,"result":0,
                            "interrupted":false,"failure":null})"));
  // A count that is reset becomes null, which a reader can tell from 0.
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
