// The Windows platform layer on its own: threads, the message window, host entries and lookups
// without the network, and the log file. Nothing here sends a packet or resolves a name.
#include <windows.h>
#include <winsock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "log/diagnostic_log.h"
#include "platform/event.h"
#include "platform/fault_injection.h"
#include "platform/host_lookup.h"
#include "platform/log_file.h"
#include "platform/message_window.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "platform/win32/internal.h"
#include "vorad32.h"

namespace vorad::platform {
namespace {

constexpr char kWindowName[] = "VORADISC";

// Waits at most `seconds` for the condition, which is tested at least once.
template <typename Condition>
bool WaitUntil(Condition condition, int seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Sleep(5);
  }
  return true;
}

// ---- threads

TEST(ThreadTest, RunsItsBodyAndAnExceptionEndsOnlyTheThread) {
  for (bool throws : {false, true}) {
    std::atomic<bool> ran{false};
    Thread thread;
    ASSERT_TRUE(thread
                    .Start([&] {
                      ran = true;
                      if (throws) throw std::runtime_error("out of the body");
                    })
                    .ok());
    EXPECT_TRUE(thread.Joinable());
    EXPECT_TRUE(thread.JoinFor(10000)) << "throws " << throws;
    EXPECT_TRUE(ran);
    EXPECT_FALSE(thread.Joinable());
  }
}

TEST(ThreadTest, BoundedJoinWaitsNoLongerThanAsked) {
  Event release;
  Thread thread;
  ASSERT_TRUE(thread.Start([&] { release.Wait(); }).ok());
  EXPECT_FALSE(thread.JoinFor(0));
  EXPECT_FALSE(thread.JoinFor(50));
  EXPECT_TRUE(thread.Joinable());
  EXPECT_FALSE(thread.Start([] {}).ok()) << "a running thread cannot be started again";
  release.Set();
  EXPECT_TRUE(thread.JoinFor(10000));
}

TEST(ThreadTest, DetachedThreadRunsOn) {
  Event release, finished;
  {
    Thread thread;
    ASSERT_TRUE(thread
                    .Start([&] {
                      release.Wait();
                      finished.Set();
                    })
                    .ok());
  }  // the destructor detaches, and never waits
  release.Set();
  EXPECT_TRUE(finished.WaitFor(10000));
}

TEST(ThreadTest, FailedStartRunsNothing) {
  std::atomic<bool> ran{false};
  ArmFault(FaultKind::kThread, 1);
  Thread thread;
  SysResult result = thread.Start([&] { ran = true; });
  DisarmFaults();
  EXPECT_EQ(result.kind, SysResult::Kind::kFailed);
  EXPECT_EQ(result.error, kInjectedError);
  EXPECT_FALSE(thread.Joinable());
  Sleep(20);
  EXPECT_FALSE(ran);
}

// The size asked for is the stack's whole reservation, not a commitment on top of the program's
// default reservation: a sending loop of 64 KiB costs 64 KiB of address space, not megabytes.
std::size_t ReservedStack() {
  volatile char here = 0;
  MEMORY_BASIC_INFORMATION region = {};
  VirtualQuery(const_cast<char*>(&here), &region, sizeof(region));
  // The stack is one reservation: every region that shares its allocation base.
  void* const base = region.AllocationBase;
  std::size_t total = 0;
  for (char* at = static_cast<char*>(base);
       VirtualQuery(at, &region, sizeof(region)) && region.AllocationBase == base;
       at += region.RegionSize) {
    total += region.RegionSize;
  }
  return total;
}

// The program's own stack reservation, which a thread gets when its size is taken as the
// stack's first commitment instead.
std::size_t ProgramStackReserve() {
  const auto* image = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  return nt->OptionalHeader.SizeOfStackReserve;
}

TEST(ThreadTest, StackSizeIsAReservationThatTheBodyMayUse) {
  // Windows rounds a reservation up to 64 KiB, Wine to 1 MiB; either stays below the program's
  // 2 MiB that the size would otherwise add to.
  ASSERT_GE(ProgramStackReserve(), 2u * 1024 * 1024);
  for (std::size_t asked : {std::size_t{64 * 1024}, std::size_t{512 * 1024}}) {
    std::size_t reserved = 0;
    bool deep_ok = false;
    Thread thread;
    ASSERT_TRUE(thread
                    .Start(
                        [&] {
                          reserved = ReservedStack();
                          // Most of the reservation can be used: the stack grows page by page.
                          volatile char deep[40 * 1024];
                          for (std::size_t i = 0; i < sizeof(deep); i += 512) deep[i] = 1;
                          deep_ok = deep[0] == 1;
                        },
                        asked)
                    .ok());
    ASSERT_TRUE(thread.JoinFor(10000));
    EXPECT_TRUE(deep_ok);
    EXPECT_GE(reserved, asked);
    EXPECT_LT(reserved, ProgramStackReserve()) << "asked " << asked;
  }
}

// ---- the message window

constexpr uint32_t kRecord = 0x8100, kEcho = 0x8101, kNested = 0x8102, kOther = 0x8103,
                   kThrow = 0x8104, kStall = 0x8105, kDone = 0x8106;

struct Context {
  std::mutex mutex;
  std::vector<uintptr_t> seen;
  std::atomic<DWORD> handler_thread{0};
  Event done;
  Event stalled;
  Event release;
  std::atomic<int> foreign{0};
  // While the window is destroyed, the procedure waits for a sender to start its send.
  bool block_destroy = false;
  Event destroying;
  Event sending;
};

intptr_t Procedure(void* context, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  Context& c = *static_cast<Context*>(context);
  c.handler_thread = GetCurrentThreadId();
  switch (message) {
    case kRecord: {
      std::lock_guard<std::mutex> lock(c.mutex);
      c.seen.push_back(wparam);
      return 0;
    }
    case kEcho:
      return static_cast<intptr_t>(wparam) + lparam;
    case kNested: {
      // A send from the message thread itself runs the procedure at once.
      intptr_t inner = 0;
      return SendWindowMessage(kEcho, wparam, 1, &inner) ? inner * 2 : -1;
    }
    case kThrow:
      throw std::runtime_error("from a handler");
    case kStall:
      c.stalled.Set();
      c.release.WaitFor(30000);
      return 0;
    case kDone:
      c.done.Set();
      return 0;
    case WM_DESTROY:
      if (c.block_destroy) {
        c.destroying.Set();
        c.sending.WaitFor(10000);
        Sleep(100);  // the sender is in its send by now
      }
      return DefaultWindowProcedure(message, wparam, lparam);
    default:
      if (message >= 0xC000 && message <= 0xFFFF) c.foreign++;
      return DefaultWindowProcedure(message, wparam, lparam);
  }
}

HWND OurWindow() {
  return FindWindowA(kWindowName, kWindowName);
}

HINSTANCE Module() {
  return GetModuleHandleA(nullptr);
}

bool ClassRegistered() {
  WNDCLASSA info;
  return GetClassInfoA(Module(), kWindowName, &info) != 0;
}

class MessageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartMessageWindow(Procedure, &context_, nullptr)); }
  void TearDown() override {
    context_.release.Set();
    StopMessageWindow(10000);
    // A run that a stalled test left behind ends once released; the next test needs its name.
    EXPECT_TRUE(WaitUntil([] { return OurWindow() == nullptr; }));
  }
  Context context_;
};

TEST_F(MessageWindowTest, WindowKeepsItsAttributesAndTheClassGoesWithIt) {
  HWND window = OurWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(GetWindowLongA(window, GWL_STYLE) & WS_DISABLED);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());
  EXPECT_TRUE(GetClassLongA(window, GCL_STYLE) & CS_NOCLOSE);
  EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
  EXPECT_TRUE(ClassRegistered());
  ASSERT_TRUE(StopMessageWindow(10000));
  EXPECT_EQ(OurWindow(), nullptr);
  EXPECT_FALSE(ClassRegistered()) << "Stop unregisters the class once its window is gone";
  EXPECT_EQ(LastMessageThreadExitCode(), kMessageThreadQuit);
  EXPECT_FALSE(MessageWindowExists());
}

// Another process's WM_CLOSE, sent or posted, neither closes the window nor stops its loop.
TEST_F(MessageWindowTest, CloseFromOutsideLeavesTheWindowAndItsLoop) {
  HWND window = OurWindow();
  ASSERT_NE(window, nullptr);
  SendMessageA(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(PostMessageA(window, WM_CLOSE, 0, 0));
  ASSERT_TRUE(PostWindowMessage(kDone, 0, 0));
  ASSERT_TRUE(context_.done.WaitFor(10000));
  EXPECT_EQ(OurWindow(), window);
  intptr_t result = 0;
  ASSERT_TRUE(SendWindowMessage(kEcho, 2, 3, &result));
  EXPECT_EQ(result, 5);
}

TEST_F(MessageWindowTest, PostedMessagesAreHandledInOrderWithTheContext) {
  for (uintptr_t i = 0; i < 500; ++i) ASSERT_TRUE(PostWindowMessage(kRecord, i, 0));
  ASSERT_TRUE(PostWindowMessage(kDone, 0, 0));
  ASSERT_TRUE(context_.done.WaitFor(10000));
  std::lock_guard<std::mutex> lock(context_.mutex);
  ASSERT_EQ(context_.seen.size(), 500u);
  for (uintptr_t i = 0; i < 500; ++i) ASSERT_EQ(context_.seen[i], i);
}

TEST_F(MessageWindowTest, SendsRunOnTheMessageThreadAndReportTheirResult) {
  intptr_t result = 0;
  ASSERT_TRUE(SendWindowMessage(kNested, 20, 0, &result));
  EXPECT_EQ(result, 42);
  EXPECT_EQ(context_.handler_thread.load(), GetWindowThreadProcessId(OurWindow(), nullptr));
  ASSERT_TRUE(SendWindowMessage(kOther, 0, 0, &result));
  EXPECT_EQ(result, 0) << "default processing";
  ASSERT_TRUE(SendWindowMessage(kThrow, 0, 0, &result)) << "a handler that throws was handled";
  ASSERT_TRUE(SendWindowMessage(kEcho, 2, 3, &result)) << "and the loop goes on";
  EXPECT_EQ(result, 5);
}

TEST_F(MessageWindowTest, SendsFromManyThreadsEachGetTheirOwnResult) {
  std::vector<std::thread> senders;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    senders.emplace_back([t, &wrong] {
      for (int i = 0; i < 200; ++i) {
        intptr_t result = -1;
        if (!SendWindowMessage(kEcho, t * 1000, i, &result) || result != t * 1000 + i) wrong++;
      }
    });
  }
  for (std::thread& s : senders) s.join();
  EXPECT_EQ(wrong, 0);
}

// The library's private message numbers are known to anyone who registers the same names; a
// message that does not carry the process's own value is an ordinary one, never a record.
TEST_F(MessageWindowTest, ForeignMessagesWithThePrivateNumbersAreOrdinaryOnes) {
  for (const char* name : {"VORAD32 synchronous send", "VORAD32 quit"}) {
    const UINT number = RegisterWindowMessageA(name);
    ASSERT_NE(number, 0u);
    ASSERT_TRUE(PostMessageA(OurWindow(), number, 0, 0x10));
    EXPECT_EQ(SendMessageA(OurWindow(), number, 1, 0x20), 0);
  }
  ASSERT_TRUE(PostWindowMessage(kDone, 0, 0));
  ASSERT_TRUE(context_.done.WaitFor(10000));
  EXPECT_EQ(context_.foreign, 4);
  EXPECT_TRUE(MessageWindowExists()) << "no foreign quit ends the loop";
}

// A send that reaches the window once its loop has ended (here while the window is destroyed)
// is never handled, and says so rather than block.
TEST_F(MessageWindowTest, SendThatTheLoopNeverHandlesReportsSo) {
  context_.block_destroy = true;
  bool handled = true;
  std::thread sender([&] {
    if (!context_.destroying.WaitFor(10000)) return;
    context_.sending.Set();
    intptr_t result = 0;
    handled = SendWindowMessage(kEcho, 1, 1, &result);
  });
  EXPECT_TRUE(StopMessageWindow(20000));
  sender.join();
  EXPECT_TRUE(context_.destroying.IsSet());
  EXPECT_FALSE(handled);
  EXPECT_FALSE(MessageWindowExists());
  intptr_t result = 7;
  EXPECT_FALSE(SendWindowMessage(kEcho, 1, 1, &result));
  EXPECT_EQ(result, 7) << "an unhandled send leaves the result alone";
}

// A stalled loop behind a full queue: the stop's post is refused until the loop takes messages
// (Windows refuses posts beyond 10,000 waiting, Wine takes them all), and the stop gives up at
// its bound, leaving the loop to end by itself.
TEST_F(MessageWindowTest, StopOfAStalledLoopBehindAFullQueueEndsAtItsBound) {
  ASSERT_TRUE(PostWindowMessage(kStall, 0, 0));
  ASSERT_TRUE(context_.stalled.WaitFor(10000));
  int posted = 0;
  while (posted < 12000 && PostWindowMessage(kRecord, posted, 0)) ++posted;
  EXPECT_GE(posted, 9000) << "the queue took too few";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(StopMessageWindow(300));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(20)) << "the stop returned only when the loop let it";
  EXPECT_FALSE(MessageWindowExists());
  EXPECT_FALSE(PostWindowMessage(kRecord, 0, 0)) << "nothing more goes to a window left behind";
  context_.release.Set();
  // The loop drains what it holds and ends by itself, taking its window and class.
  EXPECT_TRUE(WaitUntil([] { return OurWindow() == nullptr; }, 30));
  EXPECT_TRUE(WaitUntil([] { return !ClassRegistered(); }));
  ASSERT_TRUE(StartMessageWindow(Procedure, &context_, nullptr)) << "a new start works";
}

TEST_F(MessageWindowTest, StopOfAFullQueueThatDrainsInTimeSucceeds) {
  ASSERT_TRUE(PostWindowMessage(kStall, 0, 0));
  ASSERT_TRUE(context_.stalled.WaitFor(10000));
  int posted = 0;
  while (posted < 12000 && PostWindowMessage(kRecord, posted, 0)) ++posted;
  std::thread releaser([this] {
    Sleep(300);
    context_.release.Set();
  });
  EXPECT_TRUE(StopMessageWindow(60000));
  releaser.join();
  EXPECT_EQ(OurWindow(), nullptr);
  EXPECT_EQ(LastMessageThreadExitCode(), kMessageThreadQuit);
  std::lock_guard<std::mutex> lock(context_.mutex);
  EXPECT_EQ(context_.seen.size(), static_cast<std::size_t>(posted))
      << "what was queued before the quit was handled";
}

struct Failure {
  WindowFailure failure;
  uint32_t error;
  int calls = 0;
};
Failure reported;
void Report(WindowFailure failure, uint32_t error) {
  reported.failure = failure;
  reported.error = error;
  reported.calls++;
}

LRESULT CALLBACK ForeignProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(window, message, wparam, lparam);
}

WNDCLASSA ForeignClass() {
  WNDCLASSA foreign = {};
  foreign.lpfnWndProc = ForeignProcedure;
  foreign.hInstance = Module();
  foreign.lpszClassName = kWindowName;
  return foreign;
}

// A class of the library's name under its module is one that an earlier load left behind: it is
// replaced, never used, so that no window of the library runs a procedure that may be gone.
TEST(MessageWindowClassTest, ClassLeftBehindIsReplaced) {
  WNDCLASSA foreign = ForeignClass();
  ASSERT_NE(RegisterClassA(&foreign), 0);
  Context context;
  reported = {};
  ASSERT_TRUE(StartMessageWindow(Procedure, &context, Report));
  EXPECT_EQ(reported.calls, 0);
  HWND window = OurWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_NE(GetClassLongA(window, GCL_WNDPROC), reinterpret_cast<LONG>(&ForeignProcedure));
  intptr_t result = 0;
  EXPECT_TRUE(SendWindowMessage(kEcho, 40, 2, &result));
  EXPECT_EQ(result, 42);
  ASSERT_TRUE(StopMessageWindow(10000));
  EXPECT_FALSE(ClassRegistered());
}

// A class that still has windows cannot be replaced: the start fails and says why.
TEST(MessageWindowClassTest, ClassInUseFailsTheStartWithNothingLeftRunning) {
  WNDCLASSA foreign = ForeignClass();
  ASSERT_NE(RegisterClassA(&foreign), 0);
  HWND other = CreateWindowExA(0, kWindowName, "other", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               Module(), nullptr);
  ASSERT_NE(other, nullptr);
  Context context;
  reported = {};
  EXPECT_FALSE(StartMessageWindow(Procedure, &context, Report));
  EXPECT_EQ(reported.calls, 1);
  EXPECT_EQ(reported.failure, WindowFailure::kRegisterClass);
  EXPECT_EQ(reported.error, static_cast<uint32_t>(ERROR_CLASS_ALREADY_EXISTS));
  EXPECT_EQ(LastMessageThreadExitCode(), kMessageThreadFailed);
  EXPECT_FALSE(MessageWindowExists());
  EXPECT_TRUE(StopMessageWindow(1000)) << "nothing runs";
  DestroyWindow(other);
  UnregisterClassA(kWindowName, Module());
}

TEST(MessageWindowStoppedTest, NothingIsDeliveredWithoutAWindow) {
  EXPECT_FALSE(MessageWindowExists());
  EXPECT_FALSE(PostWindowMessage(kRecord, 1, 0));
  intptr_t result = 7;
  EXPECT_FALSE(SendWindowMessage(kEcho, 1, 1, &result));
  EXPECT_EQ(result, 7);
  EXPECT_TRUE(StopMessageWindow(1000));
}

// ---- host entries and lookups

using win32::ClearHostEntryName;
using win32::HostEntryName;
using win32::kLookupBufferSize;
using win32::LookupBuffer;

// A host entry as the system lays it out: the entry first, the name somewhere behind it.
void PlaceName(LookupBuffer& buffer, const char* name_at, const char* text, std::size_t length) {
  std::memset(buffer.bytes, 'x', sizeof(buffer.bytes));
  hostent entry = {};
  entry.h_name = const_cast<char*>(name_at);
  std::memcpy(buffer.bytes, &entry, sizeof(entry));
  if (text) std::memcpy(const_cast<char*>(name_at), text, length);
}

TEST(HostEntryTest, NameIsReadOnlyWhollyInsideTheBuffer) {
  // The buffer lies inside a larger block, so that the places around it are memory too.
  alignas(LookupBuffer) static unsigned char block[3 * kLookupBufferSize];
  LookupBuffer& buffer = *new (block + kLookupBufferSize) LookupBuffer;
  static char outside[16] = "elsewhere";
  const char* base = reinterpret_cast<const char*>(buffer.bytes);
  const std::size_t end = sizeof(buffer.bytes);
  struct Case {
    const char* what;
    const char* name_at;
    const char* text;
    std::size_t length;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"a name behind the entry", base + 100, "printer.lab", 12, "printer.lab"},
      {"an empty name in the last byte", base + end - 1, "", 1, ""},
      {"a name whose zero would lie past the end", base + end - 4, "abcd", 4, std::nullopt},
      {"a name before the buffer", base - 8, nullptr, 0, std::nullopt},
      {"a name just past the buffer", base + end, nullptr, 0, std::nullopt},
      {"a name in other memory", outside, nullptr, 0, std::nullopt},
      {"no name", nullptr, nullptr, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    PlaceName(buffer, c.name_at, c.text, c.length);
    EXPECT_EQ(HostEntryName(buffer), c.expected) << c.what;
  }
  PlaceName(buffer, base + 100, "printer", 8);
  ClearHostEntryName(buffer);
  EXPECT_EQ(HostEntryName(buffer), std::nullopt) << "a cleared entry has no name";
}

TEST(HostLookupTest, NoLookupStartsWithoutAWindowOrWhenTheSeamRefuses) {
  EXPECT_EQ(StartReverseLookup(0x0100007F, 0x8200), 0u);
  EXPECT_EQ(StartForwardLookup("localhost", 0x8200), 0u);
  Context context;
  ASSERT_TRUE(StartMessageWindow(Procedure, &context, nullptr));
  ArmFault(FaultKind::kLookup, 1);
  EXPECT_EQ(StartForwardLookup("localhost", 0x8200), 0u);
  EXPECT_EQ(FaultCalls(), 1u);
  DisarmFaults();
  EXPECT_EQ(TakeLookupName(12345), std::nullopt) << "no name for a task that is no lookup";
  EXPECT_TRUE(StopMessageWindow(10000));
  AbandonLookups();
}

// ---- the process's end

TEST(SystemTest, ProcessIsNotExitingWhileTestsRun) {
  ASSERT_TRUE(StartSocketLibrary());
  EXPECT_FALSE(ProcessExiting());
  CleanupSocketLibrary();
}

// ---- the log file

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class LogFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    StopLog();
    DisarmFaults();
    DeleteFileA(LogFilePath().c_str());
    DeleteFileA(kOther);
  }
  static constexpr char kOther[] = "C:\\vorad-other.txt";
};

TEST_F(LogFileTest, ExistingFileIsEmptied) {
  { std::ofstream(LogFilePath(), std::ios::binary) << "an earlier run's lines\r\n"; }
  ASSERT_EQ(StartLog() ? 1 : 0, 1);
  WriteLog({"fresh"});
  StopLog();
  const std::string text = ReadFile(LogFilePath());
  ASSERT_EQ(text.size(), 17u) << text;
  EXPECT_EQ(text.substr(8), ": fresh\r\n");
}

TEST_F(LogFileTest, SecondNameOfAnotherFileIsRefusedAndLeftAlone) {
  DeleteFileA(LogFilePath().c_str());
  { std::ofstream(kOther, std::ios::binary) << "keep"; }
  ASSERT_TRUE(CreateHardLinkA(LogFilePath().c_str(), kOther, nullptr));
  EXPECT_EQ(StartLog() ? 1 : 0, 0);
  EXPECT_EQ(ReadFile(kOther), "keep");
}

TEST_F(LogFileTest, OpenRefusedByTheSeamStartsNoLog) {
  ArmFault(FaultKind::kLogOpen, 1);
  EXPECT_EQ(StartLog() ? 1 : 0, 0);
  EXPECT_FALSE(LoggingActive());
  EXPECT_EQ(FaultCalls(), 1u);
  DisarmFaults();
  EXPECT_EQ(StartLog() ? 1 : 0, 1);
}

TEST_F(LogFileTest, ReadersMayOpenTheFileWhileItIsWritten) {
  ASSERT_EQ(StartLog() ? 1 : 0, 1);
  HANDLE reader =
      CreateFileA(LogFilePath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
}

}  // namespace
}  // namespace vorad::platform
