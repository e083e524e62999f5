#include "responses/pending_lookups.h"

#include <gtest/gtest.h>

#include <cstring>

#include "frame/result_queue.h"
#include "frame/window_messages.h"
#include "search/search_resources.h"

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

PendingLookup Lookup(uint8_t last, uint32_t search = 0) {
  return PendingLookup{Address(last), kTaskBase + last, std::make_unique<platform::LookupBuffer>(),
                       search};
}

class PendingLookupsTest : public ::testing::Test {
 protected:
  void SetUp() override { TearDown(); }
  void TearDown() override {
    ReleaseAllLookups();
    Results().DiscardAll();
    AcceptingAnswers = 0;
  }
};

TEST_F(PendingLookupsTest, TakeFindsTheEntryByTaskWhereverItStands) {
  for (uint8_t i = 1; i <= 3; ++i) AppendPendingLookup(LookupList::kReverse, Lookup(i));
  std::optional<PendingLookup> taken = TakePendingLookup(LookupList::kReverse, kTaskBase + 2);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->net_address, Address(2));
  EXPECT_NE(taken->buffer, nullptr);
  EXPECT_EQ(PendingLookupEntries(LookupList::kReverse), 2u);
  EXPECT_FALSE(TakePendingLookup(LookupList::kReverse, kTaskBase + 2));
  EXPECT_FALSE(TakePendingLookup(LookupList::kForward, kTaskBase + 1));
}

TEST_F(PendingLookupsTest, PublishedCountIsBothKindsOfTheRunningSearch) {
  RunningSearch = 7;
  for (uint8_t i = 1; i <= 3; ++i) AppendPendingLookup(LookupList::kReverse, Lookup(i, 7));
  for (uint8_t i = 4; i <= 5; ++i) AppendPendingLookup(LookupList::kForward, Lookup(i, 7));
  AppendPendingLookup(LookupList::kForward, Lookup(6, 6));  // left over from an earlier search
  EXPECT_EQ(DispatchWindowMessage(MessageHandlers{nullptr, nullptr, nullptr, PublishPendingCount,
                                                  nullptr, nullptr, nullptr, nullptr},
                                  WM_AD_PENDING_COUNT, 0, 0),
            5);
  EXPECT_EQ(PendingLookupCount, 5);
  RunningSearch = 0;
}

TEST_F(PendingLookupsTest, FlushQueuesNoHostNameOldestFirstAndKeepsTheBuffersUntilCompletion) {
  for (uint8_t i = 1; i <= 4; ++i) AppendPendingLookup(LookupList::kReverse, Lookup(i));
  AppendPendingLookup(LookupList::kForward, Lookup(9));
  FlushReverseLookups();
  EXPECT_EQ(PendingLookupEntries(LookupList::kReverse), 0u);
  EXPECT_EQ(PendingLookupEntries(LookupList::kForward), 1u);
  ASSERT_EQ(Results().Count(), 4u);
  for (uint8_t i = 1; i <= 4; ++i) {
    DeviceRecordBytes r = Results().Pop().first;
    ASSERT_EQ(r.size(), 104u);
    uint32_t address;
    std::memcpy(&address, &r[8], 4);
    EXPECT_EQ(address, Address(i));
  }
  // The cancelled lookups may still write: their buffers live on until each one completes.
  EXPECT_EQ(OrphanedLookupCount(), 4u);
  EXPECT_TRUE(ReleaseOrphanedLookup(kTaskBase + 1));
  EXPECT_FALSE(ReleaseOrphanedLookup(kTaskBase + 1));
  EXPECT_EQ(OrphanedLookupCount(), 3u);
}

TEST_F(PendingLookupsTest, LateCompletionOfAFlushedLookupReleasesItsBufferInEveryState) {
  AppendPendingLookup(LookupList::kReverse, Lookup(1));
  AppendPendingLookup(LookupList::kReverse, Lookup(2));
  FlushReverseLookups();
  Results().DiscardAll();
  AcceptingAnswers = 0;
  WindowProcedure(WM_AD_ADDR_LOOKUP_DONE, kTaskBase + 1, 0);
  AcceptingAnswers = 1;
  WindowProcedure(WM_AD_ADDR_LOOKUP_DONE, kTaskBase + 2, 0);
  EXPECT_EQ(OrphanedLookupCount(), 0u);
  EXPECT_EQ(Results().Count(), 0u) << "an orphan's completion makes no record";
}

}  // namespace
}  // namespace vorad
