#include "platform/message_window.h"

#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// A send that reports failure gives -1 here.
intptr_t Send(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  intptr_t result = 0;
  return SendWindowMessage(message, wparam, lparam, &result) ? result : -1;
}

intptr_t Procedure(void*, uint32_t message, uintptr_t wparam, intptr_t lparam) {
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
      return Send(kEcho, wparam, 1) * 2;
    default:
      return DefaultWindowProcedure(message, wparam, lparam);
  }
}

class MessageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.clear();
    ASSERT_TRUE(StartMessageWindow(Procedure, nullptr, nullptr));
  }
  void TearDown() override { EXPECT_TRUE(StopMessageWindow(5000)); }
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
  EXPECT_EQ(Send(kNested, 20, 0), 42);
  EXPECT_NE(handler_thread.load(), std::this_thread::get_id());
  EXPECT_EQ(Send(kOther, 0, 0), 0) << "default processing";
}

TEST_F(MessageWindowTest, SendsFromManyThreadsEachGetTheirOwnResult) {
  std::vector<std::thread> senders;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    senders.emplace_back([t, &wrong] {
      for (int i = 0; i < 200; ++i) {
        if (Send(kEcho, t * 1000, i) != t * 1000 + i) wrong++;
      }
    });
  }
  for (std::thread& s : senders) s.join();
  EXPECT_EQ(wrong, 0);
}

TEST(MessageWindowStoppedTest, NothingIsDeliveredWithoutAWindow) {
  EXPECT_FALSE(MessageWindowExists());
  EXPECT_FALSE(PostWindowMessage(kRecord, 1, 0));
  EXPECT_EQ(Send(kEcho, 1, 1), -1) << "a send that nothing handles reports failure";
  EXPECT_TRUE(StopMessageWindow(0));
}

// A send waiting behind a message whose handler is still running when the loop is told to quit
// is never handled: it must report so, not hang and not pass for a result.
TEST(MessageWindowStoppedTest, SendQueuedBehindTheQuitReportsFailure) {
  static Event in_handler, release;
  in_handler.Reset();
  release.Reset();
  auto procedure = [](void*, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
    if (message == kRecord) {
      in_handler.Set();
      release.WaitFor(10000);
    }
    return 7;
  };
  ASSERT_TRUE(StartMessageWindow(procedure, nullptr, nullptr));
  ASSERT_TRUE(PostWindowMessage(kRecord, 0, 0));
  ASSERT_TRUE(in_handler.WaitFor(10000));
  std::thread stopper([] { EXPECT_TRUE(StopMessageWindow(10000)); });
  std::thread sender([] {
    // The send may come before or after the quit; before, it is handled; after, it fails.
    intptr_t result = 0;
    if (SendWindowMessage(kEcho, 0, 0, &result)) {
      EXPECT_EQ(result, 7);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release.Set();
  stopper.join();
  sender.join();
  EXPECT_FALSE(MessageWindowExists());
}

}  // namespace
}  // namespace vorad::platform
