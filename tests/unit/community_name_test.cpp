/*
 * Checks how the community name is read from a stored setting and when the default "mirtle" takes
 * its place. The parameterised suite writes one raw value per case and reads it back through
 * ReadCommunityName, while the two plain tests cover a key that lacks the value and the path
 * through Startup to CopyCommunityName. The tests share one settings key, so each removes it at
 * its end.
 */
#include "frame/community_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "support/test_support.h"
#include "vorad32.h"

namespace vorad {
namespace {

struct NameCase {
  const char* name;
  // Raw bytes as stored, including any terminating zero, so a case can leave the zero out.
  std::optional<std::string> value;  // none: the key does not exist
  std::string expected;
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.name;
}

class CommunityNameTest : public ::testing::TestWithParam<NameCase> {
 protected:
  void SetUp() override {
    testing::UseScratchMachine();
    testing::RemoveSettingKey(kCommunityNameKey);
  }
  void TearDown() override { testing::RemoveSettingKey(kCommunityNameKey); }
};

TEST_P(CommunityNameTest, ReadsTheValueOrTheDefault) {
  const NameCase& c = GetParam();
  if (c.value) testing::WriteSetting(kCommunityNameKey, kCommunityNameValue, *c.value);
  char name[kCommunityNameSize];
  // Filled with non-zero bytes so that a zero found below must come from ReadCommunityName; the
  // bounded search comes before std::string(name), which would run past an unterminated buffer.
  std::memset(name, 'x', sizeof(name));
  ReadCommunityName(name);
  ASSERT_NE(std::memchr(name, 0, sizeof(name)), nullptr) << "the name is zero-terminated";
  EXPECT_EQ(std::string(name), c.expected);
}

const std::string k79(79, 'c');

// Explicit lengths keep the embedded zeros, which a plain literal would lose. At the limit, 79
// characters and a zero (80 bytes) are accepted, but 80 characters give the default with or
// without a zero.
INSTANTIATE_TEST_SUITE_P(
    Values, CommunityNameTest,
    ::testing::Values(NameCase{"MissingKey", std::nullopt, "mirtle"},
                      NameCase{"Public", std::string("public\0", 7), "public"},
                      NameCase{"TextEndsAtTheFirstZero", std::string("ab\0cd\0", 6), "ab"},
                      NameCase{"OnlyAZero", std::string("\0", 1), ""},
                      NameCase{"NoBytes", std::string(), ""},
                      NameCase{"SeventyNineCharacters", k79 + '\0', k79},
                      NameCase{"EightyBytesWithoutZero", std::string(80, 'c'), "mirtle"},
                      NameCase{"EightyOneBytes", std::string(80, 'c') + '\0', "mirtle"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

TEST(CommunityNameKeyTest, MissingValueUnderAnExistingKeyGivesTheDefault) {
  testing::UseScratchMachine();
  testing::WriteSetting(kCommunityNameKey, "SomethingElse", std::string("x\0", 2));
  // Starts non-empty to show that the default overwrites old contents.
  char name[kCommunityNameSize] = "stale";
  ReadCommunityName(name);
  EXPECT_STREQ(name, "mirtle");
  testing::RemoveSettingKey(kCommunityNameKey);
}

TEST(CommunityNameKeyTest, StartupReadsTheName) {
  testing::UseScratchMachine();
  testing::WriteSetting(kCommunityNameKey, kCommunityNameValue, std::string("printers\0", 9));
  ASSERT_EQ(Startup(), 1);
  char current[kCommunityNameSize];
  CopyCommunityName(current);
  EXPECT_STREQ(current, "printers");
  EXPECT_EQ(Shutdown(), 1);
  testing::RemoveSettingKey(kCommunityNameKey);
}

}  // namespace
}  // namespace vorad
