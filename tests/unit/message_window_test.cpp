#include "platform/message_window.h"

#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace vorad::platform {
namespace {

constexpr uint32_t kRecord = 0x8100, kEcho = 0x8101, kNested = 0x8102, kOther = 0x8103,
                   kDone = 0x8104;

std::mutex seen_mutex;
std::vector<uintptr_t> seen;
std::atomic<std::thread::id> handler_thread;
Event done;

intptr_t Procedure(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  handler_thread = std::this_thread::get_id();
  switch (message) {
    case kRecord: {
      std::lock_guard<std::mutex> lock(seen_mutex);
      seen.push_back(wparam);
      return 0;
    }
    case kEcho:
      return static_cast<intptr_t>(wparam) + lparam;
    case kDone:
      done.Set();
      return 0;
    case kNested:
      // A send from the message thread itself runs the procedure at once.
      return SendWindowMessage(kEcho, wparam, 1) * 2;
    default:
      return DefaultWindowProcedure(message, wparam, lparam);
  }
}

class MessageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.clear();
    ASSERT_TRUE(StartMessageWindow(Procedure, nullptr));
  }
  void TearDown() override { StopMessageWindow(); }
};

// Posted messages keep their order among themselves. (A send may overtake them on Windows.)
TEST_F(MessageWindowTest, PostedMessagesAreHandledInOrder) {
  done.Reset();
  for (uintptr_t i = 0; i < 500; ++i) ASSERT_TRUE(PostWindowMessage(kRecord, i, 0));
  ASSERT_TRUE(PostWindowMessage(kDone, 0, 0));
  ASSERT_TRUE(done.WaitFor(10000));
  std::lock_guard<std::mutex> lock(seen_mutex);
  ASSERT_EQ(seen.size(), 500u);
  for (uintptr_t i = 0; i < 500; ++i) ASSERT_EQ(seen[i], i);
}

TEST_F(MessageWindowTest, HandlersRunOnTheMessageThreadOnly) {
  EXPECT_EQ(SendWindowMessage(kNested, 20, 0), 42);
  EXPECT_NE(handler_thread.load(), std::this_thread::get_id());
  EXPECT_EQ(SendWindowMessage(kOther, 0, 0), 0) << "default processing";
}

TEST_F(MessageWindowTest, SendsFromManyThreadsEachGetTheirOwnResult) {
  std::vector<std::thread> senders;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    senders.emplace_back([t, &wrong] {
      for (int i = 0; i < 200; ++i) {
        if (SendWindowMessage(kEcho, t * 1000, i) != t * 1000 + i) wrong++;
      }
    });
  }
  for (std::thread& s : senders) s.join();
  EXPECT_EQ(wrong, 0);
}

TEST(MessageWindowStoppedTest, NothingIsDeliveredWithoutAWindow) {
  EXPECT_FALSE(MessageWindowExists());
  EXPECT_FALSE(PostWindowMessage(kRecord, 1, 0));
  EXPECT_EQ(SendWindowMessage(kEcho, 1, 1), 0);
  StopMessageWindow();
}

}  // namespace
}  // namespace vorad::platform
