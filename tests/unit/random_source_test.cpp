#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/fault_injection.h"
#include "platform/system.h"

namespace vorad::platform {
namespace {

#ifdef _WIN32
constexpr uint64_t kSources = 1;  // RtlGenRandom
#else
constexpr uint64_t kSources = 2;  // getrandom, then /dev/urandom
#endif

// Where getrandom is refused (a seccomp filter, an old kernel) Linux reads /dev/urandom; only
// when every source fails is nothing drawn.
TEST(RandomSourceTest, DrawFallsBackToTheNextSourceAndFailsOnlyWithoutAny) {
  const struct {
    const char* name;
    bool every_call_fails;
    uint64_t failing_call;  // with every_call_fails false; 0: none
    bool drawn;
    uint64_t calls;
  } cases[] = {
      {"no source fails", false, 0, true, 1},
      {"the first source fails", false, 1, kSources > 1, kSources},
      {"every source fails", true, 0, false, kSources},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.every_call_fails) {
      ArmTransientFaults(FaultKind::kRandom, 1);
    } else {
      ArmFault(FaultKind::kRandom, c.failing_call);
    }
    std::array<uint8_t, 32> bytes = {};
    const bool drawn = RandomBytes(bytes.data(), bytes.size());
    const uint64_t calls = FaultCalls(FaultKind::kRandom);
    DisarmFaults();
    EXPECT_EQ(drawn, c.drawn);
    EXPECT_EQ(calls, c.calls);
    if (drawn) {
      EXPECT_NE(bytes, (std::array<uint8_t, 32>{})) << "32 bytes drawn, all zero";
    }
  }
}

}  // namespace
}  // namespace vorad::platform
