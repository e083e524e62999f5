#include "log/diagnostic_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_injection.h"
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
// With `dropped`, the queue's notices of dropped lines are counted there rather than broken.
std::map<int, std::vector<int>> SplitByWriter(const std::vector<std::string>& lines,
                                              int* dropped = nullptr) {
  std::map<int, std::vector<int>> by_writer;
  const std::regex line_format("^..:..:..: w([0-9]+) ([0-9]+)$");
  const std::regex notice("^..:..:..: [0-9]+ log lines were dropped\\.$");
  for (const std::string& line : lines) {
    std::smatch m;
    if (dropped && std::regex_match(line, notice)) {
      ++*dropped;
      continue;
    }
    EXPECT_TRUE(std::regex_match(line, m, line_format)) << "broken line: " << line;
    if (m.size() == 3) by_writer[std::stoi(m[1])].push_back(std::stoi(m[2]));
  }
  return by_writer;
}

void Write(int writer, int n) {
  WriteLog({"w", Decimal(writer), " ", Decimal(n)});
}

// Lines "w<writer> <n>" from each of `writers` threads at once, n counting up to `lines_each`.
void WriteFromThreads(int writers, int lines_each) {
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([w, lines_each] {
      for (int n = 0; n < lines_each; ++n) Write(w, n);
    });
  }
  for (std::thread& t : threads) t.join();
}

TEST_F(DiagnosticLogTest, ThousandLinesFromSeveralThreadsAllArriveInEachThreadsOrder) {
  constexpr int kWriters = 4, kLinesEach = 250;
  ASSERT_EQ(StartLogging(), 1);
  WriteFromThreads(kWriters, kLinesEach);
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
    // Writers faster than the file (a busy machine) fill the queue, which drops lines in between
    // and says so; then each writer's lines still come in order and none twice.
    int notices = 0;
    for (auto& [writer, numbers] : SplitByWriter(Lines(), &notices)) {
      for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (notices == 0) {
          ASSERT_EQ(numbers[i], int(i)) << "writer " << writer << " round " << round;
        } else if (i > 0) {
          ASSERT_LT(numbers[i - 1], numbers[i]) << "writer " << writer << " round " << round;
        }
      }
    }
  }
}

// Behind a writer that takes nothing (a disk that stalls), the queue holds at most 10,000 lines
// or 4 MB; what comes beyond is dropped and counted, and the count is written once there is
// room again, before the line that found the room.
struct BoundCase {
  const char* name;
  std::size_t payload;  // bytes of each line after "HH:MM:SS: "
  int written;
  int kept;
};

std::string Payload(int n, std::size_t size) {
  std::string text = "w0 " + std::to_string(n);
  text.resize(std::max(size, text.size()), '.');
  return text;
}

TEST_F(DiagnosticLogTest, FullQueueDropsLinesAndTellsHowMany) {
  const BoundCase cases[] = {
      {"by lines", 8, 10050, 10000},
      // 10 + 988 + 2 = 1000 bytes a line: 4,194 of them fit in 4 MB.
      {"by bytes", 988, 4300, 4194},
  };
  for (const BoundCase& c : cases) {
    ASSERT_EQ(StartLogging(), 1);
    HoldLogWriter(true);
    for (int n = 0; n < c.written; ++n) WriteLog({Payload(n, c.payload)});
    HoldLogWriter(false);
    // The writer drains the queue; the next line finds room for itself and the count.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (File().size() < std::size_t(c.kept) * (c.payload + 12) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    WriteLog({"after"});
    StopLogging();
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), std::size_t(c.kept) + 2) << c.name;
    for (int n = 0; n < c.kept; ++n)
      ASSERT_EQ(lines[n].substr(10), Payload(n, c.payload)) << c.name;
    EXPECT_EQ(lines[c.kept].substr(10),
              std::to_string(c.written - c.kept) + " log lines were dropped.")
        << c.name;
    EXPECT_EQ(lines[c.kept + 1].substr(10), "after") << c.name;
  }
}

TEST_F(DiagnosticLogTest, CountOfDroppedLinesIsWrittenAtTheStopWhenNoRoomCameBefore) {
  ASSERT_EQ(StartLogging(), 1);
  HoldLogWriter(true);
  for (int n = 0; n < 10010; ++n) Write(0, n);
  StopLogging();
  HoldLogWriter(false);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 10001u);
  EXPECT_EQ(lines[9999].substr(10), "w0 9999");
  EXPECT_EQ(lines[10000].substr(10), "10 log lines were dropped.");
}

TEST_F(DiagnosticLogTest, OpenRefusedByTheFaultSeamStartsNoLog) {
  platform::ArmFault(platform::FaultKind::kLogOpen, 1);
  EXPECT_EQ(StartLogging(), 0);
  EXPECT_FALSE(LoggingActive());
  EXPECT_EQ(platform::FaultCalls(), 1u);
  platform::DisarmFaults();
  EXPECT_EQ(StartLogging(), 1);
}

// The bytes of a logged text, escapes undone; a malformed escape fails the test.
std::string Unescaped(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    const char kind = i + 1 < text.size() ? text[++i] : '?';
    switch (kind) {
      case 'r':
        bytes += '\r';
        break;
      case 'n':
        bytes += '\n';
        break;
      case 't':
        bytes += '\t';
        break;
      case '\\':
        bytes += '\\';
        break;
      case 'x':
        if (i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
          bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
          i += 2;
          break;
        }
        [[fallthrough]];
      default:
        ADD_FAILURE() << "malformed escape at " << i << " in " << text;
    }
  }
  return bytes;
}

// A device's answer that forges a line of the library's and drives the reader's terminal stays
// inside its own line, its control bytes (C0, DEL, C1 raw and in UTF-8) escaped, and reads back
// to exactly what was sent.
TEST_F(DiagnosticLogTest, OutsideBytesAreEscapedSoEachCallStaysOneLine) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  std::string every_pair;  // 0xC2 before every byte
  for (int b = 0; b < 256; ++b) every_pair += "\xc2" + std::string(1, static_cast<char>(b));
  const struct {
    std::string given;
    std::string logged;  // empty: only the round trip and the absence of control bytes are checked
    std::size_t split = std::string::npos;  // where the text is cut into two pieces
  } cases[] = {
      {"PRN\r\n12:00:00: General failure in StartSearch()!!!\r\n\x1b[31mred\x07",
       "PRN\\r\\n12:00:00: General failure in StartSearch()!!!\\r\\n\\x1b[31mred\\x07"},
      {std::string("a\0b\tc\x7f\x1f", 7), "a\\x00b\\tc\\x7f\\x1f"},
      // The backslash is doubled: text that spells an escape is not taken for one.
      {"C:\\x1b\\", "C:\\\\x1b\\\\"},
      // UTF-8 text stays as it is; C1 controls, raw or in their UTF-8 form, are escaped.
      {"caf\xc3\xa9 \xff\x80\x9b", "caf\xc3\xa9 \xff\\x80\\x9b"},
      {"\x9b"
       "2J\xc2\x9b"
       "2J\xc2\x85\xc2\x9f",
       "\\x9b2J\\xc2\\x9b2J\\xc2\\x85\\xc2\\x9f"},
      // A lone 0xC2, or one before a byte that is not C1, is no control.
      {"\xc2\xa0\xc2\x7f"
       "A\xc2\xc2\x9b\xc2",
       "\xc2\xa0\xc2\\x7f"
       "A\xc2\\xc2\\x9b\xc2"},
      // The UTF-8 form is one even where it falls across two pieces.
      {"x\xc2\x9by", "x\\xc2\\x9by", 2},
      {"\n", "\\n"},
      {every_byte, ""},
      {every_pair, ""},
  };
  const std::string words = "Receiving UDP response from 10.0.0.5 with data ";
  ASSERT_EQ(StartLogging(), 1);
  for (const auto& c : cases) {
    const std::string_view given = c.given;
    WriteLog({"Receiving UDP response from ", Dotted(0x0A000005), " with data ",
              given.substr(0, c.split), given.substr(std::min(c.split, given.size()))});
  }
  StopLogging();
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), std::size(cases)) << File();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(std::regex_search(lines[i], kTimePrefix));
    ASSERT_EQ(lines[i].substr(10, words.size()), words);
    const std::string text = lines[i].substr(10 + words.size());
    if (!cases[i].logged.empty()) {
      EXPECT_EQ(text, cases[i].logged);
    }
    EXPECT_EQ(Unescaped(text), cases[i].given);
    // No C0 or C1 control byte is left, so none can be the second byte of a C1's UTF-8 form.
    for (const char c : lines[i]) {
      const unsigned char byte = static_cast<unsigned char>(c);
      ASSERT_FALSE(byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F))
          << "a control byte " << int(byte) << " in " << text;
    }
  }
}

TEST(LogFileBoundTest, SettingIsADecimalByteCountWithADefaultAndAFloor) {
  constexpr uint64_t kDefault = 67108864;
  const struct {
    const char* setting;
    uint64_t bound;
  } cases[] = {
      {"", kDefault},
      {"10000", 10000},
      {"4096", 4096},
      {"4095", 4096},
      {"1", 4096},
      {"0", kDefault},
      {"12a", kDefault},
      {" 5000", kDefault},
      {"-5000", kDefault},
      {"+5000", kDefault},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", kDefault},
      {"000000000000000000008192", kDefault},
  };
  for (const auto& c : cases) EXPECT_EQ(LogFileBound(c.setting), c.bound) << c.setting;
}

// With VORAD32_LOG_MAX_BYTES set, the file holds the first lines that fit and one last line
// that says where it was cut and how many lines it left out.
class LogBoundTest : public DiagnosticLogTest {
 protected:
  static constexpr uint64_t kBound = 10000;
  void SetUp() override {
    DiagnosticLogTest::SetUp();
    testing::SetEnvironment("VORAD32_LOG_MAX_BYTES", std::to_string(kBound).c_str());
  }
  void TearDown() override {
    DiagnosticLogTest::TearDown();
    testing::SetEnvironment("VORAD32_LOG_MAX_BYTES", nullptr);
  }
  static std::string CutLine(uint64_t left_out) {
    return "Log cut at " + std::to_string(kBound) + " bytes: " + std::to_string(left_out) +
           " lines left out.";
  }
  // The file is the lines Payload(0, ...) to Payload(kept - 1, ...) and the cut line, within the
  // bound, and the cut came no earlier than room for one more line and the cut line ran out.
  static void ExpectCut(std::size_t payload, int written) {
    const std::string text = File();
    EXPECT_LE(text.size(), kBound);
    const std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    const int kept = static_cast<int>(lines.size()) - 1;
    for (int n = 0; n < kept; ++n) ASSERT_EQ(lines[n].substr(10), Payload(n, payload));
    EXPECT_TRUE(std::regex_search(lines[kept], kTimePrefix));
    EXPECT_EQ(lines[kept].substr(10), CutLine(written - kept));
    EXPECT_GT((kept + 1) * (payload + 12) + 100, kBound) << "cut before the file was full";
  }
};

// Cut while StopLogging writes what is still queued, beside lines that the full queue dropped.
TEST_F(LogBoundTest, FileStopsAtItsBoundWithOneLineThatCountsWhatWasLeftOut) {
  const struct {
    const char* name;
    int written;
    std::size_t payload;
  } cases[] = {
      {"lines queued at the stop", 300, 88},
      {"beside lines the full queue dropped", 10050, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(StartLogging(), 1);
    HoldLogWriter(true);
    for (int n = 0; n < c.written; ++n) WriteLog({Payload(n, c.payload)});
    StopLogging();
    HoldLogWriter(false);
    ExpectCut(c.payload, c.written);
  }
}

// The cut line is in the file as soon as the bound is reached, and the lines that come after it
// are counted into it at the stop, without the file growing.
TEST_F(LogBoundTest, CutLineIsWrittenAtTheBoundAndItsCountKeptUpToTheStop) {
  constexpr std::size_t kPayload = 88;
  ASSERT_EQ(StartLogging(), 1);
  int written = 0;
  for (; written < 300; ++written) WriteLog({Payload(written, kPayload)});
  // The file's last line, without its "\r\n".
  const auto last_line = [](const std::string& text) -> std::string {
    if (text.size() < 3) return "";
    const std::size_t end_before = text.rfind("\r\n", text.size() - 3);
    const std::size_t start = end_before == std::string::npos ? 0 : end_before + 2;
    return text.substr(start, text.size() - 2 - start);
  };
  const std::regex cut_line("^..:..:..: Log cut at 10000 bytes: [0-9]+ lines left out\\.$");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string text;
  while (!std::regex_match(last_line(text = File()), cut_line) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::regex_match(last_line(text), cut_line)) << "no cut line while the log is on";
  EXPECT_LE(text.size(), kBound);
  for (; written < 5000; ++written) WriteLog({Payload(written, kPayload)});
  StopLogging();
  ExpectCut(kPayload, written);
}

// Several threads write while the file is cut: every line is either in the file, in the count of
// a notice of drops, or in the cut line's count, once.
TEST_F(LogBoundTest, EveryLineIsKeptOrCountedWhenThreadsRaceTheCut) {
  constexpr int kWriters = 4, kLinesEach = 3000;
  ASSERT_EQ(StartLogging(), 1);
  WriteFromThreads(kWriters, kLinesEach);
  StopLogging();
  EXPECT_LE(File().size(), kBound);
  std::vector<std::string> lines = Lines();
  ASSERT_FALSE(lines.empty());
  const std::regex cut_line("^..:..:..: Log cut at 10000 bytes: ([0-9]+) lines left out\\.$");
  const std::regex notice("^..:..:..: ([0-9]+) log lines were dropped\\.$");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines.back(), m, cut_line)) << lines.back();
  uint64_t accounted = std::stoull(m[1]);
  lines.pop_back();
  std::vector<std::string> written;
  for (const std::string& line : lines) {
    if (std::regex_match(line, m, notice)) {
      accounted += std::stoull(m[1]);
    } else {
      written.push_back(line);
      ++accounted;
    }
  }
  EXPECT_EQ(accounted, uint64_t{kWriters * kLinesEach});
  for (auto& [writer, numbers] : SplitByWriter(written)) {
    for (std::size_t i = 1; i < numbers.size(); ++i) {
      ASSERT_LT(numbers[i - 1], numbers[i]) << "writer " << writer;
    }
  }
}

TEST_F(LogBoundTest, StartLoggingAfterACutStartsAFreshFileUnderTheBoundSetThen) {
  ASSERT_EQ(StartLogging(), 1);
  for (int n = 0; n < 300; ++n) WriteLog({Payload(n, 88)});
  StopLogging();
  ASSERT_NE(File().find("Log cut at"), std::string::npos);
  testing::SetEnvironment("VORAD32_LOG_MAX_BYTES", nullptr);
  ASSERT_EQ(StartLogging(), 1);
  for (int n = 0; n < 300; ++n) WriteLog({Payload(n, 88)});
  StopLogging();
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 300u) << "the default bound holds 30,000 bytes";
  for (int n = 0; n < 300; ++n) ASSERT_EQ(lines[n].substr(10), Payload(n, 88));
}

#ifndef _WIN32
}  // namespace
}  // namespace vorad

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>

namespace vorad {
namespace {

TEST_F(DiagnosticLogTest, FoldersAndTheFileArePrivateToTheUser) {
  std::string dir = std::string(std::getenv("VORAD32_LOG_DIR")) + "/made/here";
  setenv("VORAD32_LOG_DIR", dir.c_str(), 1);
  ASSERT_EQ(StartLogging(), 1);
  StopLogging();
  struct stat info;
  for (std::string folder : {dir, dir.substr(0, dir.size() - 5)}) {
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  ASSERT_EQ(stat(platform::LogFilePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the log records every address and answer";
  // A file left readable by an earlier version is made private as it is emptied.
  chmod(platform::LogFilePath().c_str(), 0644);
  ASSERT_EQ(StartLogging(), 1);
  StopLogging();
  ASSERT_EQ(stat(platform::LogFilePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A second name of another file, planted at the log's place as a symbolic or a hard link, is
// refused, and the file is neither emptied nor re-moded.
TEST_F(DiagnosticLogTest, LinkAtTheLogsPlaceIsRefusedAndLeftAlone) {
  const struct {
    const char* kind;
    int (*plant)(const char* target, const char* path);
  } cases[] = {{"symbolic link", symlink}, {"hard link", link}};
  const std::string path = platform::LogFilePath();
  const std::string target = path + ".target";
  ASSERT_EQ(StartLogging(), 1);  // makes the folder
  StopLogging();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    std::remove(path.c_str());
    { std::ofstream(target) << "keep"; }
    chmod(target.c_str(), 0640);
    ASSERT_EQ(c.plant(target.c_str(), path.c_str()), 0);
    EXPECT_EQ(StartLogging(), 0);
    EXPECT_EQ(testing::ReadWholeFile(target), "keep");
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    std::remove(path.c_str());
    std::remove(target.c_str());
  }
}

// A FIFO at the log's place is refused at once, whether or not a reader holds it open.
TEST_F(DiagnosticLogTest, FifoAtTheLogsPlaceIsRefusedWithoutBlocking) {
  std::string path = platform::LogFilePath();
  ASSERT_EQ(StartLogging(), 1);
  StopLogging();
  std::remove(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  for (bool reader : {false, true}) {
    int held = reader ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    auto started = std::async(std::launch::async, [] { return StartLogging(); });
    if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Unblock the open so that the test can end, then fail.
      int unblock = open(path.c_str(), O_RDONLY | O_NONBLOCK);
      started.wait();
      close(unblock);
      ADD_FAILURE() << "the open blocked on the FIFO";
    } else {
      EXPECT_EQ(started.get(), 0) << "reader " << reader;
    }
    if (held >= 0) close(held);
  }
  std::remove(path.c_str());
}

// Below the user's own folder no link is followed, neither to the log's folder nor on the way.
TEST_F(DiagnosticLogTest, LinkOnTheWayToTheLogsFolderIsRefused) {
  const std::string scratch = std::getenv("VORAD32_LOG_DIR");
  const std::string elsewhere = scratch + "/elsewhere";
  ASSERT_EQ(mkdir(scratch.c_str(), 0700) == 0 || errno == EEXIST, true);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700) == 0 || errno == EEXIST, true);
  struct LinkCase {
    const char* state_home;  // relative to the scratch folder; null: unset
    const char* home;
    const char* link;  // the link made, relative to the scratch folder, to `elsewhere`
  };
  const LinkCase cases[] = {
      {nullptr, "home1", "home1/.local"},
      {nullptr, "home2", "home2/.local/state/vorad32"},
      {"state1", "home3", "state1/vorad32"},
  };
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const LinkCase& c : cases) {
    const std::string link = scratch + "/" + c.link;
    ASSERT_EQ(std::system(("mkdir -p '" + link.substr(0, link.rfind('/')) + "'").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), link.c_str()), 0) << link;
    unsetenv("VORAD32_LOG_DIR");
    c.state_home ? setenv("XDG_STATE_HOME", (scratch + "/" + c.state_home).c_str(), 1)
                 : unsetenv("XDG_STATE_HOME");
    setenv("HOME", (scratch + "/" + c.home).c_str(), 1);
    EXPECT_EQ(StartLogging(), 0) << c.link;
    StopLogging();
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + elsewhere + "')\"").c_str()), 0)
        << "nothing was made through " << c.link;
    setenv("VORAD32_LOG_DIR", scratch.c_str(), 1);
  }
  unsetenv("XDG_STATE_HOME");
  setenv("HOME", saved_home.c_str(), 1);
}

// The process ends with the log on and lines still coming: the exit neither hangs nor crashes.
TEST_F(DiagnosticLogTest, ProcessExitsWithTheLogOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int round = 0; round < 15; ++round) {
    EXPECT_EXIT(
        {
          StartLogging();
          std::thread writer([] {
            for (int n = 0; n < 100000; ++n) Write(1, n);
          });
          writer.detach();
          for (int n = 0; n < 200; ++n) Write(0, n);
          std::exit(3);
        },
        ::testing::ExitedWithCode(3), "")
        << "round " << round;
  }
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
