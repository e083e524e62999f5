#include "interface/window_procedure.h"

#include "frame/window_messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorad {
namespace {

// Every handler writes what ran into `calls`, so a case sees exactly which ones ran.
std::vector<std::string> calls;
constexpr int32_t kPendingCount = 3;
// Differs from 0 and from kPendingCount, so a result shows whether the default handler's value was
// passed on or replaced.
constexpr intptr_t kDefaultResult = 77;
// The platform hands over a name with every completion but this task's.
constexpr uintptr_t kNamelessTask = 9;

std::string Found(const std::optional<std::string>& name) {
  return name ? *name : "none";
}

const MessageHandlers kRecorder = {
    [](SearchSession*, PendingLookups&, uintptr_t) { return calls.push_back("udp"), 0; },
    [](SearchSession*) { return calls.push_back("icmp"), 0; },
    [](SearchSession* s, PendingLookups&) {
      calls.push_back("flush accepting=" + std::to_string(s->reception.accepting_answers));
    },
    [](SearchSession*, PendingLookups&) { return calls.push_back("count"), kPendingCount; },
    [](SearchSession*, PendingLookups&, uintptr_t task, const std::optional<std::string>& found) {
      calls.push_back("addr " + std::to_string(task) + " " + Found(found));
    },
    [](SearchSession*, PendingLookups&, uintptr_t task, const std::optional<std::string>& found) {
      calls.push_back("name " + std::to_string(task) + " " + Found(found));
    },
    [](uintptr_t task) -> std::optional<std::string> {
      calls.push_back("take " + std::to_string(task));
      if (task == kNamelessTask) return std::nullopt;
      return "prn.lab";
    },
    [](uint32_t, uintptr_t, intptr_t) { return calls.push_back("default"), kDefaultResult; },
};

constexpr intptr_t kRead = 1, kWrite = 2, kClose = 32;
// The event sits in the low word and an error code in the high word, so a dispatcher that compared
// the whole value with kRead would miss this read.
constexpr intptr_t kReadWithError = (10054 << 16) | kRead;

// One row of the table: the message and the flag before it, then the expected calls, result and
// flag after it. `wparam` comes last because it has a default, so only rows that need another task
// number name it.
struct DispatchCase {
  const char* name;
  uint32_t message;
  intptr_t lparam;
  uint32_t accepting;
  std::vector<std::string> calls;
  intptr_t result;
  uint32_t accepting_after;
  uintptr_t wparam = 42;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const DispatchCase& c, std::ostream* out) {
  *out << c.name;
}

class DispatchTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTest, RunsTheHandlersOfTheTable) {
  const DispatchCase& c = GetParam();
  calls.clear();
  SearchSession session(1, false, nullptr);
  PendingLookups lookups;
  session.reception.accepting_answers = c.accepting != 0;
  EXPECT_EQ(DispatchWindowMessage(kRecorder, &session, lookups, c.message, c.wparam, c.lparam),
            c.result);
  EXPECT_EQ(calls, c.calls);
  EXPECT_EQ(session.reception.accepting_answers, c.accepting_after != 0);
}

const std::vector<std::string> kDefaultOnly = {"default"};

// The rows pin down differences that are easy to lose. A UDP read is swallowed without any handler
// when answers are not accepted, while an ICMP read is handled either way. A finished address
// lookup reaches its handler only while accepting, a finished name lookup always. Some messages
// run the default handler yet return 0: SweepDone starts with the flag at 1, records "flush
// accepting=1" and "default", drops the 77 and leaves the flag at 0. SweepStart turns the flag
// from 0 to 1. Unhandled numbers return 77 and leave the flag alone.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatchTest,
    ::testing::Values(
        DispatchCase{"UdpReadWhileAccepting", WM_AD_UDP_EVENT, kRead, 1, {"udp"}, 0, 1},
        DispatchCase{"UdpReadWhileNotAccepting", WM_AD_UDP_EVENT, kRead, 0, {}, 0, 0},
        DispatchCase{"UdpReadWithErrorWord", WM_AD_UDP_EVENT, kReadWithError, 1, {"udp"}, 0, 1},
        DispatchCase{"UdpWrite", WM_AD_UDP_EVENT, kWrite, 1, kDefaultOnly, kDefaultResult, 1},
        DispatchCase{"UdpClose", WM_AD_UDP_EVENT, kClose, 1, kDefaultOnly, kDefaultResult, 1},
        DispatchCase{"IcmpReadWhileNotAccepting", WM_AD_ICMP_EVENT, kRead, 0, {"icmp"}, 0, 0},
        DispatchCase{"IcmpReadWhileAccepting", WM_AD_ICMP_EVENT, kRead, 1, {"icmp"}, 0, 1},
        DispatchCase{"IcmpClose", WM_AD_ICMP_EVENT, kClose, 0, kDefaultOnly, kDefaultResult, 0},
        DispatchCase{"SweepDoneFlushesFirst",
                     WM_AD_SWEEP_DONE,
                     0,
                     1,
                     {"flush accepting=1", "default"},
                     0,
                     0},
        DispatchCase{"SweepStart", WM_AD_SWEEP_START, 0, 0, kDefaultOnly, 0, 1},
        DispatchCase{"AppPlusFive", WM_APP_BASE + 5, 0, 1, kDefaultOnly, kDefaultResult, 1},
        DispatchCase{"AppPlusSix", WM_APP_BASE + 6, 0, 1, kDefaultOnly, kDefaultResult, 1},
        DispatchCase{"AddrDoneWhileAccepting",
                     WM_AD_ADDR_LOOKUP_DONE,
                     0,
                     1,
                     {"take 42", "addr 42 prn.lab", "default"},
                     0,
                     1},
        // The platform's side of the lookup ends even when no handler runs for it.
        DispatchCase{"AddrDoneWhileNotAccepting",
                     WM_AD_ADDR_LOOKUP_DONE,
                     0,
                     0,
                     {"take 42", "default"},
                     0,
                     0},
        DispatchCase{"AddrDoneWithoutName",
                     WM_AD_ADDR_LOOKUP_DONE,
                     0,
                     1,
                     {"take 9", "addr 9 none", "default"},
                     0,
                     1,
                     kNamelessTask},
        DispatchCase{"PendingCount", WM_AD_PENDING_COUNT, 0, 1, {"count"}, kPendingCount, 1},
        DispatchCase{"NameDoneWhileAccepting",
                     WM_AD_NAME_LOOKUP_DONE,
                     0,
                     1,
                     {"take 42", "name 42 prn.lab", "default"},
                     0,
                     1},
        DispatchCase{"NameDoneWhileNotAccepting",
                     WM_AD_NAME_LOOKUP_DONE,
                     0,
                     0,
                     {"take 42", "name 42 prn.lab", "default"},
                     0,
                     0},
        DispatchCase{"NameDoneWithoutName",
                     WM_AD_NAME_LOOKUP_DONE,
                     0,
                     0,
                     {"take 9", "name 9 none", "default"},
                     0,
                     0,
                     kNamelessTask},
        DispatchCase{"AppPlusTen", WM_APP_BASE + 10, 0, 0, kDefaultOnly, kDefaultResult, 0},
        DispatchCase{"SystemMessage", 0x0010, 0, 0, kDefaultOnly, kDefaultResult, 0}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vorad
