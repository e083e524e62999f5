/*
 * Checks how the host's search addresses are validated, added to the process-wide list and deleted
 * from it. Tests pack entries into the host's buffer, a 4-byte count followed by 12-byte entries,
 * and pass it to AddSearchAddress or DeleteSearchAddress. They then compare the list, the returned
 * status and the buffer that Echo captured. Deletion is also checked against DeletedOneByOne, a
 * slow but literal reading of the rule, first on written cases and then on random lists.
 */
#include "targets/search_address_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <random>
#include <vector>

// Found by argument-dependent lookup, beside the record itself.
inline bool operator==(const SearchAddress& a, const SearchAddress& b) {
  // All three fields count here, whereas the list itself looks entries up by address alone. The
  // deletion tests need the full comparison to tell entries of one address apart.
  return a.Address == b.Address && a.Mask == b.Mask && a.Type == b.Type;
}

// Stands outside the namespace because SearchAddress does, which is where GoogleTest's lookup
// finds it.
inline void PrintTo(const SearchAddress& e, std::ostream* out) {
  *out << std::hex << e.Address << "/" << e.Mask << std::dec << " type " << e.Type;
}

namespace vorad {
namespace {

// Puts the first octet in the highest bits, which is the form SearchAddress holds.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

struct ValidationCase {
  SearchAddress entry;
  uint16_t status;
};

class ValidationTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ValidationTest, GivesTheStatusOfTheRules) {
  EXPECT_EQ(ValidateSearchAddress(GetParam().entry), GetParam().status);
}

void PrintTo(const ValidationCase& c, std::ostream* out) {
  *out << std::hex << c.entry.Address << "/" << c.entry.Mask << " type " << std::dec
       << c.entry.Type;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidationTest,
    ::testing::Values(
        // Class A, B and C networks with their natural or a longer mask.
        ValidationCase{{Ip(10, 0, 0, 0), Ip(255, 0, 0, 0), AD_TYPE_SUBNET}, 0},
        ValidationCase{{Ip(172, 16, 0, 0), Ip(255, 255, 0, 0), AD_TYPE_SUBNET}, 0},
        ValidationCase{{Ip(192, 168, 1, 0), Ip(255, 255, 255, 0), AD_TYPE_SUBNET}, 0},
        ValidationCase{{Ip(10, 1, 0, 0), Ip(255, 255, 0, 0), AD_TYPE_SUBNET}, 0},
        ValidationCase{{Ip(192, 168, 1, 4), Ip(255, 255, 255, 252), AD_TYPE_SUBNET}, 0},
        // Masks shorter than the class allows.
        ValidationCase{{Ip(10, 0, 0, 0), Ip(254, 0, 0, 0), AD_TYPE_SUBNET}, AD_ERR_MASK},
        ValidationCase{{Ip(172, 16, 0, 0), Ip(255, 0, 0, 0), AD_TYPE_SUBNET}, AD_ERR_MASK},
        ValidationCase{{Ip(192, 168, 1, 0), Ip(255, 255, 254, 0), AD_TYPE_SUBNET}, AD_ERR_MASK},
        ValidationCase{{Ip(192, 168, 1, 0), 0, AD_TYPE_SUBNET}, AD_ERR_MASK},
        // Long enough but not contiguous.
        ValidationCase{{Ip(192, 168, 1, 0), Ip(255, 255, 255, 15), AD_TYPE_SUBNET}, AD_ERR_MASK},
        ValidationCase{{Ip(10, 0, 0, 0), Ip(255, 0, 255, 0), AD_TYPE_SUBNET}, AD_ERR_MASK},
        // Classes D and E; a non-contiguous mask overrides, a zero mask does not.
        ValidationCase{{Ip(224, 0, 0, 1), Ip(255, 255, 255, 0), AD_TYPE_SUBNET}, AD_ERR_ADDRESS},
        ValidationCase{{Ip(240, 0, 0, 1), Ip(255, 255, 255, 0), AD_TYPE_SUBNET}, AD_ERR_ADDRESS},
        ValidationCase{{Ip(224, 0, 0, 1), Ip(255, 0, 255, 0), AD_TYPE_SUBNET}, AD_ERR_MASK},
        ValidationCase{{Ip(224, 0, 0, 1), 0, AD_TYPE_SUBNET}, AD_ERR_ADDRESS},
        // The two addresses that never are a target, whatever the type.
        ValidationCase{{0, Ip(255, 255, 255, 0), AD_TYPE_HOST}, AD_ERR_ADDRESS},
        ValidationCase{{0xFFFFFFFFu, 0, AD_TYPE_DISCOVER_MASK}, AD_ERR_ADDRESS},
        ValidationCase{{0, Ip(255, 0, 255, 0), AD_TYPE_SUBNET}, AD_ERR_ADDRESS},
        // Other types have no mask rules.
        ValidationCase{{Ip(10, 1, 2, 3), 0, AD_TYPE_HOST}, 0},
        ValidationCase{{Ip(224, 0, 0, 1), Ip(255, 0, 255, 0), AD_TYPE_DISCOVER_MASK}, 0},
        ValidationCase{{Ip(10, 1, 2, 3), 12345, 7}, 0}));

// Builds the host's buffer and catches what the echo hands back.
class AddressListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list outlives a test, so entries left by one would show up in the next.
    SearchAddressList().clear();
    echo_calls = 0;
  }
  void TearDown() override { SearchAddressList().clear(); }

  static std::vector<unsigned char> Buffer(const std::vector<SearchAddress>& entries) {
    // Three entries take 4 + 3 * 12 = 40 bytes, the size the echo tests expect back.
    std::vector<unsigned char> bytes(AD_SEARCH_ADDRESS_BUFFER_SIZE(entries.size()));
    uint32_t count = static_cast<uint32_t>(entries.size());
    std::memcpy(bytes.data(), &count, 4);
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (count) std::memcpy(bytes.data() + 4, entries.data(), 12 * entries.size());
    return bytes;
  }
  static uint16_t Add(const std::vector<SearchAddress>& entries, bool with_echo = true) {
    std::vector<unsigned char> bytes = Buffer(entries);
    return AddSearchAddress(reinterpret_cast<const SearchAddressBuffer*>(bytes.data()),
                            with_echo ? Echo : nullptr);
  }
  // Success is expected in every call, also for addresses that are not listed and for an empty
  // buffer.
  static void Delete(const std::vector<SearchAddress>& entries) {
    std::vector<unsigned char> bytes = Buffer(entries);
    EXPECT_EQ(DeleteSearchAddress(reinterpret_cast<const SearchAddressBuffer*>(bytes.data())), 0);
  }
  static std::vector<uint32_t> Listed() {
    std::vector<uint32_t> addresses;
    for (const SearchAddress& e : SearchAddressList()) addresses.push_back(e.Address);
    return addresses;
  }
  static void VORAD_CALL Echo(const void* buffer, int32_t size) {
    ++echo_calls;
    echo_size = size;
    // Copied during the call, so the checks do not depend on the buffer once AddSearchAddress has
    // returned.
    echo_bytes.assign(static_cast<const unsigned char*>(buffer),
                      static_cast<const unsigned char*>(buffer) + size);
  }
  static uint32_t EchoCount() {
    uint32_t count;
    std::memcpy(&count, echo_bytes.data(), 4);
    return count;
  }
  static SearchAddress EchoEntry(int i) {
    SearchAddress e;
    // Entry 2 lies at 4 + 24 = 28 and ends at byte 40. Callers must keep the index within the
    // captured buffer.
    std::memcpy(&e, echo_bytes.data() + 4 + 12 * i, 12);
    return e;
  }

  // Static because Echo is a plain callback without a context pointer. Only the call counter is
  // reset between tests; the other two are overwritten by the next echo.
  static inline int echo_calls = 0;
  static inline int32_t echo_size = 0;
  static inline std::vector<unsigned char> echo_bytes;
};

// One valid network each of class A, B and C, told apart by address alone.
const SearchAddress kA = {Ip(10, 0, 0, 0), Ip(255, 0, 0, 0), AD_TYPE_SUBNET};
const SearchAddress kB = {Ip(172, 16, 0, 0), Ip(255, 255, 0, 0), AD_TYPE_SUBNET};
const SearchAddress kC = {Ip(192, 168, 1, 0), Ip(255, 255, 255, 0), AD_TYPE_SUBNET};
// An 8-bit mask is too short for a class B address.
const SearchAddress kBadMask = {Ip(172, 16, 0, 0), Ip(255, 0, 0, 0), AD_TYPE_SUBNET};
const SearchAddress kBadAddress = {0, 0, AD_TYPE_HOST};

TEST_F(AddressListTest, AcceptedEntriesAreListedInCallerOrderAndEchoedInReverse) {
  EXPECT_EQ(Add({kA, kB, kC}), 0);
  EXPECT_EQ(Listed(), (std::vector<uint32_t>{kA.Address, kB.Address, kC.Address}));
  ASSERT_EQ(echo_calls, 1);
  EXPECT_EQ(echo_size, 40);
  EXPECT_EQ(EchoCount(), 3u);
  EXPECT_EQ(EchoEntry(0).Address, kC.Address);
  EXPECT_EQ(EchoEntry(1).Address, kB.Address);
  EXPECT_EQ(EchoEntry(2).Address, kA.Address);
  EXPECT_EQ(EchoEntry(2).Mask, kA.Mask);
  EXPECT_EQ(EchoEntry(2).Type, kA.Type);
}

// The two accepted entries fill 4 + 24 = 28 of the 40 bytes, so the last 12 must be zero. The
// entry after the rejected one is still taken.
TEST_F(AddressListTest, RejectionKeepsTheSizeOfTheInputAndZeroesTheUnusedTail) {
  EXPECT_EQ(Add({kA, kBadMask, kC}), AD_ERR_MASK);
  EXPECT_EQ(Listed(), (std::vector<uint32_t>{kA.Address, kC.Address}));
  EXPECT_EQ(echo_size, 40);
  EXPECT_EQ(EchoCount(), 2u);
  EXPECT_EQ(std::vector<unsigned char>(echo_bytes.begin() + 28, echo_bytes.end()),
            std::vector<unsigned char>(12, 0));
}

// Entry 1 fails by its address and entry 3 by its mask; the first of them in the caller's order
// decides the status.
TEST_F(AddressListTest, StatusIsThatOfTheLowestIndexRejection) {
  EXPECT_EQ(Add({kA, kBadAddress, kB, kBadMask, kC}), AD_ERR_ADDRESS);
  EXPECT_EQ(Listed(), (std::vector<uint32_t>{kA.Address, kB.Address, kC.Address}));
}

// Without a callback the result is 1 even for a rejected entry, so the caller cannot tell from it
// what was accepted. The rejected entry still stays off the list.
TEST_F(AddressListTest, WithoutEchoTheResultIsOneAndTheEntriesAreListed) {
  EXPECT_EQ(Add({kA, kC}, false), 1);
  EXPECT_EQ(Add({kBadMask}, false), 1);
  EXPECT_EQ(Add({}, false), 1);
  EXPECT_EQ(Listed(), (std::vector<uint32_t>{kA.Address, kC.Address}));
}

TEST_F(AddressListTest, EmptyBufferEchoesACountOfZero) {
  EXPECT_EQ(Add({}), 0);
  EXPECT_EQ(echo_calls, 1);
  EXPECT_EQ(echo_size, 4);
  EXPECT_EQ(EchoCount(), 0u);
  EXPECT_TRUE(SearchAddressList().empty());
}

// The second call goes in front as a block and keeps its own order, which gives B, C, A. A lookup
// ignores mask and type: C is found with both zero, while an unlisted address is not found with
// those of A.
TEST_F(AddressListTest, LaterCallsStandInFront) {
  Add({kA});
  Add({kB, kC});
  EXPECT_EQ(Listed(), (std::vector<uint32_t>{kB.Address, kC.Address, kA.Address}));
  EXPECT_TRUE(IsSearchAddressListed({kC.Address, 0, 0}));
  EXPECT_FALSE(IsSearchAddressListed({Ip(10, 9, 9, 9), kA.Mask, kA.Type}));
}

// The given mask 1 and type 99 match nothing listed, yet the subnet entry goes, because only the
// address is compared. The host entry of the same address stays, since the address was given once.
TEST_F(AddressListTest, DeleteRemovesTheFirstEntryOfEachAddressOnly) {
  SearchAddress host_a = {kA.Address, 0, AD_TYPE_HOST};
  Add({kA, kB, host_a});
  Delete({{kA.Address, 1, 99}, {Ip(1, 2, 3, 4), 0, AD_TYPE_HOST}});
  ASSERT_EQ(SearchAddressList().size(), 2u);
  EXPECT_EQ(SearchAddressList().front().Address, kB.Address);
  EXPECT_EQ(SearchAddressList().back().Type, uint32_t{AD_TYPE_HOST})
      << "the second entry of the address stays";
  Delete({});
  EXPECT_EQ(SearchAddressList().size(), 2u);
}

// Deletes as the rule reads: the given entries last to first, each removing the first listed
// entry of its address.
std::list<SearchAddress> DeletedOneByOne(std::list<SearchAddress> list,
                                         const std::vector<SearchAddress>& deleted) {
  // The direction does not affect the outcome: copies of one address are interchangeable and
  // different addresses do not touch each other. An address given n times loses its first n listed
  // entries.
  for (auto given = deleted.rbegin(); given != deleted.rend(); ++given) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const SearchAddress& e) { return e.Address == given->Address; });
    if (it != list.end()) list.erase(it);
  }
  return list;
}

// Gives the list the type of the expected vector, so that the two can be compared.
std::vector<SearchAddress> Entries(const std::list<SearchAddress>& list) {
  return {list.begin(), list.end()};
}

struct DeleteCase {
  const char* what;
  // Listed and deleted are the inputs, and left is the list expected afterwards, in order.
  std::vector<SearchAddress> listed, deleted, left;
};

// The same address under other masks and types, so that the entry removed shows which it was.
const SearchAddress kA1 = {Ip(10, 0, 0, 1), 0, AD_TYPE_HOST};
const SearchAddress kA2 = {Ip(10, 0, 0, 1), Ip(255, 0, 0, 0), AD_TYPE_SUBNET};
const SearchAddress kA3 = {Ip(10, 0, 0, 1), 7, AD_TYPE_DISCOVER_MASK};
const SearchAddress kB1 = {Ip(10, 0, 0, 2), 0, AD_TYPE_HOST};
const SearchAddress kB2 = {Ip(10, 0, 0, 2), 0, 999};
const SearchAddress kC1 = {Ip(192, 168, 1, 0), Ip(255, 255, 255, 0), AD_TYPE_SUBNET};
const SearchAddress kMissing = {Ip(10, 0, 0, 3), 0, AD_TYPE_HOST};

TEST_F(AddressListTest, DeleteRemovesTheFirstListedEntriesOfEachAddressAsTheRuleReads) {
  // In the case of two copies, kA2 is given twice, but kA1 and kA2 are removed as the first two
  // entries of that address. kA3 stays, and the rest keep their order.
  const std::vector<DeleteCase> cases = {
      {"one address, first of three", {kA1, kB1, kA2, kA3}, {kA3}, {kB1, kA2, kA3}},
      {"mask and type of the given entry are not compared",
       {kB1, kA2},
       {{kA1.Address, 5, 7}},
       {kB1}},
      {"two copies remove the first two", {kA1, kB1, kA2, kC1, kA3}, {kA2, kA2}, {kB1, kC1, kA3}},
      {"more copies than listed", {kA1, kB1, kA2}, {kA3, kA1, kA2, kA1}, {kB1}},
      {"copies apart in the buffer", {kA1, kB1, kA2, kB2, kA3}, {kA1, kB1, kA1}, {kB2, kA3}},
      {"given order does not matter", {kC1, kB1, kA1, kB2}, {kB1, kC1, kB1}, {kA1}},
      {"given order reversed", {kC1, kB1, kA1, kB2}, {kB1, kB1, kC1}, {kA1}},
      {"missing addresses are passed over", {kA1, kB1}, {kMissing, kB1, kMissing}, {kA1}},
      {"only missing addresses", {kA1, kB1}, {kMissing}, {kA1, kB1}},
      {"everything", {kA1, kB1, kA2, kC1}, {kC1, kA1, kB1, kA1}, {}},
      {"empty list", {}, {kA1, kMissing}, {}},
      {"empty buffer", {kA1, kB1}, {}, {kA1, kB1}},
  };
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled directly, so that neither the checks of AddSearchAddress nor its placing in front
    // play a part.
    SearchAddressList().assign(c.listed.begin(), c.listed.end());
    Delete(c.deleted);
    EXPECT_EQ(Entries(SearchAddressList()), c.left);
    // Holds the reference function to the same written result, since the random test below relies
    // on it alone.
    EXPECT_EQ(Entries(DeletedOneByOne({c.listed.begin(), c.listed.end()}, c.deleted)), c.left)
        << "the case itself misreads the rule";
  }
}

TEST_F(AddressListTest, DeleteOfManyEntriesLeavesWhatDeletingOneByOneLeaves) {
  // Few addresses over many entries: duplicates in the list and in the buffer, and misses.
  std::mt19937 random(18);
  for (int round = 0; round < 300; ++round) {
    // Every third round is large. Even rounds draw from 8 addresses and so are full of duplicates,
    // while odd rounds draw from 200 and miss often. Round 0 may put 400 entries on 8 addresses,
    // round 1 at most 40 on 200.
    std::uniform_int_distribution<int> size(0, round % 3 == 0 ? 400 : 40);
    std::uniform_int_distribution<uint32_t> address(1, round % 2 == 0 ? 8 : 200);
    std::uniform_int_distribution<uint32_t> type(AD_TYPE_HOST, AD_TYPE_SUBNET);
    std::list<SearchAddress> listed;
    std::vector<SearchAddress> deleted;
    // The countdown serves as the mask and makes each listed entry unique, so the comparison shows
    // which duplicate was removed. The size is drawn once, when the loop starts.
    for (int i = size(random); i > 0; --i)
      listed.push_back({address(random), static_cast<uint32_t>(i), type(random)});
    // Mask 0 never occurs in the list, so a deletion that compared whole entries would remove
    // nothing.
    for (int i = size(random); i > 0; --i) deleted.push_back({address(random), 0, type(random)});
    // A copy is assigned, because the reference below needs the list as it was before the
    // deletion.
    SearchAddressList() = listed;
    Delete(deleted);
    ASSERT_EQ(Entries(SearchAddressList()), Entries(DeletedOneByOne(listed, deleted)))
        << "round " << round;
  }
}

}  // namespace
}  // namespace vorad
