#include "responses/pending_lookups.h"

#include <gtest/gtest.h>

#include <cstring>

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
  return PendingLookup{Address(last), kTaskBase + last, std::make_unique<platform::LookupBuffer>(),
                       search, answers};
}

// A forward lookup's buffer as a finished lookup leaves it: no name (the device then has none).
PendingLookup NamelessLookup(uint8_t last, uint32_t search) {
  PendingLookup lookup = Lookup(last, search);
  platform::ClearHostEntryName(*lookup.buffer);
  return lookup;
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
  EXPECT_NE(taken->buffer, nullptr);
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

TEST(PendingLookupsTest, FlushReportsNoHostNameOldestFirstAndKeepsTheBuffersUntilCompletion) {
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
  // The cancelled lookups may still write: their buffers live on until each one completes.
  EXPECT_EQ(lookups.OrphanCount(), 4u);
  EXPECT_TRUE(lookups.ReleaseOrphan(kTaskBase + 1));
  EXPECT_FALSE(lookups.ReleaseOrphan(kTaskBase + 1));
  EXPECT_EQ(lookups.OrphanCount(), 3u);
}

TEST(PendingLookupsTest, LateCompletionOfAFlushedLookupReleasesItsBufferInEveryState) {
  PendingLookups lookups;
  SearchSession session(1, true, nullptr);
  lookups.Append(LookupList::kReverse, Lookup(1, 1));
  lookups.Append(LookupList::kReverse, Lookup(2, 1));
  FlushReverseLookups(&session, lookups);
  session.results.DiscardAll();
  for (bool accepting : {false, true}) {
    session.accepting_answers = accepting;
    LibraryMessageProcedure(&lookups, WM_AD_ADDR_LOOKUP_DONE, kTaskBase + (accepting ? 2 : 1), 0);
  }
  EXPECT_EQ(lookups.OrphanCount(), 0u);
  EXPECT_EQ(session.results.Count(), 0u) << "an orphan's completion makes no record";
}

// A lookup that an earlier search started and that completes while the next one runs reports
// nothing to the next one.
TEST(PendingLookupsTest, TwoSearchesNeverSeeEachOthersLookups) {
  PendingLookups lookups;
  SearchSession first(1, true, nullptr), second(2, true, nullptr);
  lookups.Append(LookupList::kForward, NamelessLookup(1, first.number));
  lookups.Append(LookupList::kForward, NamelessLookup(2, second.number));
  OnNameLookupDone(&second, lookups, kTaskBase + 1);  // late: the first search is over
  OnNameLookupDone(&second, lookups, kTaskBase + 2);
  ASSERT_EQ(second.results.Count(), 1u);
  EXPECT_EQ(RecordAddress(second.results.Pop().first), Address(2));
  EXPECT_EQ(first.results.Count(), 0u);
  EXPECT_EQ(PendingCount(&second, lookups), 0);
}

// The system hands a task handle out again once its lookup has ended: an orphan of the first
// search and a new lookup of the second with the same handle must not be confused.
TEST(PendingLookupsTest, ReusedTaskHandleAfterAnOrphanBelongsToTheNewLookup) {
  PendingLookups lookups;
  SearchSession second(2, true, nullptr);
  lookups.Orphan(NamelessLookup(5, 1));
  ASSERT_EQ(lookups.OrphanCount(), 1u);
  lookups.Append(LookupList::kForward, NamelessLookup(5, second.number));
  EXPECT_EQ(lookups.OrphanCount(), 0u) << "the orphan has ended: its handle was given out again";
  second.accepting_answers = true;
  const MessageHandlers handlers = {
      nullptr,
      nullptr,
      nullptr,
      PendingCount,
      nullptr,
      OnNameLookupDone,
      [](PendingLookups& l, uintptr_t task) { return l.ReleaseOrphan(task); },
      [](uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; }};
  DispatchWindowMessage(handlers, &second, lookups, WM_AD_NAME_LOOKUP_DONE, kTaskBase + 5, 0);
  ASSERT_EQ(second.results.Count(), 1u) << "the completion is the new lookup's";
  EXPECT_EQ(RecordAddress(second.results.Pop().first), Address(5));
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
