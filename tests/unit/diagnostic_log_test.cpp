#include "log/diagnostic_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/log_file.h"
#include "support/test_support.h"
#include "vorad32.h"

namespace vorad {
namespace {

class DiagnosticLogTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::UseScratchMachine(); }
  void TearDown() override { StopLogging(); }
  static std::string File() { return testing::ReadWholeFile(platform::LogFilePath()); }
  // The file's lines, each without its "\r\n"; a last line without one fails the test.
  static std::vector<std::string> Lines() {
    std::string text = File();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "a line without its end";
    return lines;
  }
};

const std::regex kTimePrefix("^([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]: ");

TEST_F(DiagnosticLogTest, FileLivesWhereThePlatformKeepsIt) {
#ifdef _WIN32
  EXPECT_EQ(platform::LogFilePath(), "C:\\VorAD32.log");
#else
  std::string dir = std::getenv("VORAD32_LOG_DIR");
  EXPECT_EQ(platform::LogFilePath(), dir + "/VorAD32.log");
#endif
}

TEST_F(DiagnosticLogTest, LineIsTimeColonAndPieces) {
  ASSERT_EQ(StartLogging(), 1);
  WriteLog({"Sending UDP to ", Dotted(0x0A000005)});
  WriteLog({});
  ASSERT_EQ(StopLogging(), 1);
  std::string text = File();
  ASSERT_EQ(text.size(), 35u + 12u) << text;
  EXPECT_TRUE(std::regex_search(text, kTimePrefix));
  EXPECT_EQ(text.substr(8, 27), ": Sending UDP to 10.0.0.5\r\n");
  EXPECT_TRUE(std::regex_match(text.substr(35), std::regex("..:..:..: \r\n")))
      << "an empty call gives the time and the colon, and the line end";
}

TEST_F(DiagnosticLogTest, NothingIsQueuedWhileOffAndARestartEmptiesTheFile) {
  ASSERT_EQ(StartLogging(), 1);
  WriteLog({"first run"});
  StopLogging();
  WriteLog({"while off"});
  ASSERT_EQ(StartLogging(), 1);
  WriteLog({"second run"});
  StopLogging();
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(10), "second run");
}

TEST_F(DiagnosticLogTest, SecondStartIsRefusedAndTheRunningLogGoesOn) {
  ASSERT_EQ(StartLogging(), 1);
  WriteLog({"before"});
  EXPECT_EQ(StartLogging(), 0);
  WriteLog({"after"});
  StopLogging();
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(10), "after");
}

TEST_F(DiagnosticLogTest, StopWithoutStartChangesNothing) {
  EXPECT_EQ(StopLogging(), 1);
  EXPECT_FALSE(LoggingActive());
  EXPECT_EQ(StopLogging(), 1);
}

// Writers tag their lines "w<thread> <n>"; the file must hold, for each thread, the lines
// 0, 1, 2, ... in order, whole, none twice.
std::map<int, std::vector<int>> SplitByWriter(const std::vector<std::string>& lines) {
  std::map<int, std::vector<int>> by_writer;
  const std::regex line_format("^..:..:..: w([0-9]+) ([0-9]+)$");
  for (const std::string& line : lines) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, line_format)) << "broken line: " << line;
    if (m.size() == 3) by_writer[std::stoi(m[1])].push_back(std::stoi(m[2]));
  }
  return by_writer;
}

void Write(int writer, int n) {
  WriteLog({"w", Decimal(writer), " ", Decimal(n)});
}

TEST_F(DiagnosticLogTest, ThousandLinesFromSeveralThreadsAllArriveInEachThreadsOrder) {
  constexpr int kWriters = 4, kLinesEach = 250;
  ASSERT_EQ(StartLogging(), 1);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      for (int n = 0; n < kLinesEach; ++n) Write(w, n);
    });
  }
  for (std::thread& t : writers) t.join();
  StopLogging();
  std::vector<std::string> lines = Lines();
  EXPECT_EQ(lines.size(), size_t{kWriters * kLinesEach});
  auto by_writer = SplitByWriter(lines);
  ASSERT_EQ(by_writer.size(), size_t{kWriters});
  for (auto& [writer, numbers] : by_writer) {
    ASSERT_EQ(numbers.size(), size_t{kLinesEach}) << "writer " << writer;
    for (int n = 0; n < kLinesEach; ++n) ASSERT_EQ(numbers[n], n) << "writer " << writer;
  }
}

TEST_F(DiagnosticLogTest, WritersRacingTheStopLoseOnlyTheirLastLinesAndNothingTwice) {
  constexpr int kWriters = 4, kMaxLines = 20000;
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(StartLogging(), 1);
    std::atomic<int> written{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([w, &written] {
        for (int n = 0; n < kMaxLines && (n == 0 || LoggingActive()); ++n) {
          Write(w, n);
          written++;
        }
      });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (written < 200 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    StopLogging();
    for (std::thread& t : writers) t.join();
    EXPECT_FALSE(LoggingActive());
    for (auto& [writer, numbers] : SplitByWriter(Lines())) {
      for (std::size_t i = 0; i < numbers.size(); ++i) {
        ASSERT_EQ(numbers[i], int(i)) << "writer " << writer << " round " << round;
      }
    }
  }
}

#ifndef _WIN32
}  // namespace
}  // namespace vorad

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace vorad {
namespace {

TEST_F(DiagnosticLogTest, LinkAtTheLogsPlaceIsRefused) {
  std::string path = platform::LogFilePath();
  std::string target = path + ".target";
  ASSERT_EQ(StartLogging(), 1);  // makes the folder
  StopLogging();
  std::remove(path.c_str());
  { std::ofstream(target) << "keep"; }
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  EXPECT_EQ(StartLogging(), 0);
  EXPECT_EQ(testing::ReadWholeFile(target), "keep");
  std::remove(path.c_str());
  std::remove(target.c_str());
}

TEST_F(DiagnosticLogTest, FolderIsMadePrivateAndTheFileReadable) {
  std::string dir = std::string(std::getenv("VORAD32_LOG_DIR")) + "/made/here";
  setenv("VORAD32_LOG_DIR", dir.c_str(), 1);
  ASSERT_EQ(StartLogging(), 1);
  StopLogging();
  struct stat info;
  ASSERT_EQ(stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(platform::LogFilePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

struct PathCase {
  const char* log_dir;
  const char* state_home;
  const char* home;
  const char* expected;
};

TEST(LogFilePathTest, FollowsTheEnvironment) {
  const PathCase cases[] = {
      {"/a/log", "/b/state", "/c/home", "/a/log/VorAD32.log"},
      {nullptr, "/b/state", "/c/home", "/b/state/vorad32/VorAD32.log"},
      {"", "", "/c/home", "/c/home/.local/state/vorad32/VorAD32.log"},
  };
  for (const PathCase& c : cases) {
    auto set = [](const char* name, const char* value) {
      value ? setenv(name, value, 1) : unsetenv(name);
    };
    set("VORAD32_LOG_DIR", c.log_dir);
    set("XDG_STATE_HOME", c.state_home);
    set("HOME", c.home);
    EXPECT_EQ(platform::LogFilePath(), c.expected);
  }
}
#endif

}  // namespace
}  // namespace vorad
