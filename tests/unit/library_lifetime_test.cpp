/*
 * Exercises the library's life cycle: Startup brings up the message window, Shutdown takes it down
 * and stops the log, and both report through their return values whether they took effect. The
 * tests observe this through the window's existence, the message thread's exit code and the log
 * file.
 */
#include <gtest/gtest.h>

#include "frame/window_messages.h"
#include "log/diagnostic_log.h"
#include "platform/log_file.h"
#include "platform/message_window.h"
#include "support/test_support.h"
#include "vorad32.h"

namespace vorad {
namespace {

class LibraryLifetimeTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::UseScratchMachine(); }
  // Shutdown returns 0 and leaves the log on when the library is not running, so the log is
  // stopped separately.
  void TearDown() override {
    Shutdown();
    StopLogging();
  }
};

TEST_F(LibraryLifetimeTest, ShutdownWithoutStartupDoesNothing) {
  ASSERT_EQ(StartLogging(), 1);
  EXPECT_EQ(Shutdown(), 0);
  EXPECT_TRUE(LoggingActive()) << "a refused Shutdown leaves the log on";
}

TEST_F(LibraryLifetimeTest, StartsAndStopsAgainAndAgain) {
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_EQ(Startup(), 1) << "cycle " << cycle;
    EXPECT_TRUE(platform::MessageWindowExists());
    // The window procedure runs on the message thread and a send waits for it.
    intptr_t pending = -1;
    EXPECT_TRUE(platform::SendWindowMessage(WM_AD_PENDING_COUNT, 0, 0, &pending));
    EXPECT_EQ(pending, 0) << "no search runs";
    EXPECT_EQ(Shutdown(), 1);
    EXPECT_FALSE(platform::MessageWindowExists());
    EXPECT_EQ(platform::LastMessageThreadExitCode(), platform::kMessageThreadQuit);
    EXPECT_EQ(Shutdown(), 0);
  }
}

TEST_F(LibraryLifetimeTest, SecondStartupKeepsTheRunningLibrary) {
  ASSERT_EQ(Startup(), 1);
  // Startups are not counted: after two of them a single Shutdown ends the library, and the next
  // returns 0.
  EXPECT_EQ(Startup(), 1);
  EXPECT_EQ(Shutdown(), 1);
  EXPECT_FALSE(platform::MessageWindowExists());
  EXPECT_EQ(Shutdown(), 0);
}

TEST_F(LibraryLifetimeTest, ShutdownStopsTheLog) {
  ASSERT_EQ(Startup(), 1);
  ASSERT_EQ(StartLogging(), 1);
  EXPECT_EQ(Shutdown(), 1);
  EXPECT_FALSE(LoggingActive());
}

TEST_F(LibraryLifetimeTest, WindowThatCannotBeMadeFailsStartupAndLeavesNothingRunning) {
  ASSERT_EQ(StartLogging(), 1);
  std::string expected_log_line;
  {
    testing::WindowFailure failure;
    // Copied out because the failure object is gone by the time the log is compared.
    expected_log_line = failure.expected_log_line;
    EXPECT_EQ(Startup(), 0);
    EXPECT_FALSE(platform::MessageWindowExists());
    EXPECT_EQ(platform::LastMessageThreadExitCode(), platform::kMessageThreadFailed);
    EXPECT_EQ(Shutdown(), 0);
    StopLogging();
  }
  // Read once descriptors can be had again.
  std::string text = testing::ReadWholeFile(platform::LogFilePath());
  // substr(10) skips the "HH:MM:SS: " prefix and would throw on a shorter text; comparing all the
  // rest also proves that nothing else was logged.
  ASSERT_GE(text.size(), 10u);
  EXPECT_EQ(text.substr(10), expected_log_line);
  EXPECT_EQ(Startup(), 1) << "the library starts once the window can be made";
  EXPECT_EQ(Shutdown(), 1);
}

}  // namespace
}  // namespace vorad
