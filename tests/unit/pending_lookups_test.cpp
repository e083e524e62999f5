#include "responses/pending_lookups.h"

#include <gtest/gtest.h>

#include <cstring>

#include "frame/result_records.h"
#include "frame/window_messages.h"
#include "interface/window_procedure.h"
#include "responses/name_resolution.h"
#include "session/search_session.h"

namespace vorad {
namespace {

uint32_t Address(uint8_t last) {
  uint8_t octets[4] = {10, 0, 0, last};
  uint32_t a;
  std::memcpy(&a, octets, 4);
  return a;
}

// Task handles far from any the system hands out, so that no real lookup is touched.
constexpr platform::LookupTask kTaskBase = 0x7FFF0000;

PendingLookup Lookup(uint8_t last, uint32_t search = 0, uint32_t answers = 1) {
  return PendingLookup{Address(last), kTaskBase + last, search, answers};
}

uint32_t RecordAddress(const DeviceRecordBytes& r) {
  uint32_t address;
  std::memcpy(&address, &r[8], 4);
  return address;
}

TEST(PendingLookupsTest, TakeFindsTheEntryByTaskWhereverItStands) {
  PendingLookups lookups;
  for (uint8_t i = 1; i <= 3; ++i) lookups.Append(LookupList::kReverse, Lookup(i));
  std::optional<PendingLookup> taken = lookups.Take(LookupList::kReverse, kTaskBase + 2);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->net_address, Address(2));
  EXPECT_EQ(lookups.Entries(LookupList::kReverse), 2u);
  EXPECT_FALSE(lookups.Take(LookupList::kReverse, kTaskBase + 2));
  EXPECT_FALSE(lookups.Take(LookupList::kForward, kTaskBase + 1));
}

TEST(PendingLookupsTest, PendingCountIsBothKindsOfTheRunningSearch) {
  PendingLookups lookups;
  SearchSession session(7, true, nullptr);
  for (uint8_t i = 1; i <= 3; ++i) lookups.Append(LookupList::kReverse, Lookup(i, 7));
  for (uint8_t i = 4; i <= 5; ++i) lookups.Append(LookupList::kForward, Lookup(i, 7));
  lookups.Append(LookupList::kForward, Lookup(6, 6));  // left over from an earlier search
  const MessageHandlers handlers = {nullptr, nullptr, nullptr, PendingCount,
                                    nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(DispatchWindowMessage(handlers, &session, lookups, WM_AD_PENDING_COUNT, 0, 0), 5);
  EXPECT_EQ(DispatchWindowMessage(handlers, nullptr, lookups, WM_AD_PENDING_COUNT, 0, 0), 0)
      << "without a running search nothing is pending";
}

TEST(PendingLookupsTest, FlushReportsNoHostNameOldestFirstAndLeavesTheForwardLookups) {
  PendingLookups lookups;
  SearchSession session(1, true, nullptr);
  for (uint8_t i = 1; i <= 4; ++i) lookups.Append(LookupList::kReverse, Lookup(i, 1));
  lookups.Append(LookupList::kForward, Lookup(9, 1));
  FlushReverseLookups(&session, lookups);
  EXPECT_EQ(lookups.Entries(LookupList::kReverse), 0u);
  EXPECT_EQ(lookups.Entries(LookupList::kForward), 1u);
  ASSERT_EQ(session.results.Count(), 4u);
  for (uint8_t i = 1; i <= 4; ++i) {
    DeviceRecordBytes r = session.results.Pop().first;
    ASSERT_EQ(r.size(), 104u);
    EXPECT_EQ(RecordAddress(r), Address(i));
  }
}

// A flushed lookup that completes late, with a name, makes no record and starts nothing.
TEST(PendingLookupsTest, LateCompletionOfAFlushedLookupIsIgnored) {
  PendingLookups lookups;
  SearchSession session(1, true, nullptr);
  lookups.Append(LookupList::kReverse, Lookup(1, 1));
  FlushReverseLookups(&session, lookups);
  session.results.DiscardAll();
  OnAddressLookupDone(&session, lookups, kTaskBase + 1, std::string("late.lab"));
  EXPECT_EQ(session.results.Count(), 0u);
  EXPECT_EQ(lookups.Entries(LookupList::kForward), 0u);
  EXPECT_EQ(PendingCount(&session, lookups), 0);
}

// A lookup that an earlier search started and that completes while the next one runs reports
// nothing to the next one; the next one's own completion reports the name it carries.
TEST(PendingLookupsTest, TwoSearchesNeverSeeEachOthersLookups) {
  PendingLookups lookups;
  SearchSession first(1, true, nullptr), second(2, true, nullptr);
  lookups.Append(LookupList::kForward, Lookup(1, first.number));
  lookups.Append(LookupList::kForward, Lookup(2, second.number));
  OnNameLookupDone(&second, lookups, kTaskBase + 1, std::string("old.lab"));  // late
  OnNameLookupDone(&second, lookups, kTaskBase + 2, std::string("prn-2.lab"));
  ASSERT_EQ(second.results.Count(), 1u);
  const DeviceRecordBytes record = second.results.Pop().first;
  EXPECT_EQ(RecordAddress(record), Address(2));
  EXPECT_EQ(record, MakeDeviceRecord(Address(2), "prn-2.lab"));
  EXPECT_EQ(first.results.Count(), 0u);
  EXPECT_EQ(PendingCount(&second, lookups), 0);
}

// A forward completion without a name reports the device as "NoHostName".
TEST(PendingLookupsTest, ForwardCompletionWithoutANameReportsNoHostName) {
  PendingLookups lookups;
  SearchSession session(4, true, nullptr);
  lookups.Append(LookupList::kForward, Lookup(3, session.number, 2));
  OnNameLookupDone(&session, lookups, kTaskBase + 3, std::nullopt);
  ASSERT_EQ(session.results.Count(), 2u) << "one record for each answer that waited";
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(session.results.Pop().first, MakeNoHostNameRecord(Address(3)));
  }
}

// Answers of one device while its reverse lookup runs wait for it: one lookup, one record each.
TEST(PendingLookupsTest, RepeatedAnswersShareOneLookupAndEachGetsARecord) {
  PendingLookups lookups;
  SearchSession session(3, true, nullptr);
  lookups.Append(LookupList::kReverse, Lookup(8, session.number));
  EXPECT_TRUE(lookups.AddAnswerToReverse(Address(8), session.number));
  EXPECT_TRUE(lookups.AddAnswerToReverse(Address(8), session.number));
  EXPECT_FALSE(lookups.AddAnswerToReverse(Address(8), session.number + 1));
  EXPECT_EQ(lookups.Entries(LookupList::kReverse), 1u);
  FlushReverseLookups(&session, lookups);
  EXPECT_EQ(session.results.Count(), 3u);
}

}  // namespace
}  // namespace vorad
