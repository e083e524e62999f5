// A whole search under transient socket errors, in a network namespace of the test's own
// (wine-netns-run): the fault seam makes every other send and every other receive of the probe
// socket report a transient error, as a reset reported for an earlier datagram or a moment
// without buffers do on Windows. Every device must still be found, and a transient error must
// not count as a try. And searches without the system's random source.
#include <windows.h>
#include <winsock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/log_file.h"
#include "vorad32.h"

namespace vorad {
namespace {

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

// The namespace holds 198.51.100.0/24 whole (see tests/system/netns-run), and a datagram to one
// of its addresses leaves from that same address: one socket on the probe port answers for every
// device, and its answer comes from the address that was probed.
const std::set<uint32_t> kDevices = {Ip(198, 51, 100, 20), Ip(198, 51, 100, 22),
                                     Ip(198, 51, 100, 25)};

class Devices {
 public:
  Devices() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(AD_PROBE_PORT);
    bound_ = bind(socket_, reinterpret_cast<sockaddr*>(&any), sizeof(any)) == 0;
    DWORD timeout = 200;
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof(timeout));
    thread_ = std::thread([this] { Answer(); });
  }
  ~Devices() {
    stop_ = true;
    thread_.join();
    closesocket(socket_);
  }
  bool bound() const { return bound_; }

 private:
  void Answer() {
    while (!stop_) {
      char buffer[256];
      sockaddr_in from = {};
      int length = sizeof(from);
      if (recvfrom(socket_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from),
                   &length) <= 0) {
        continue;
      }
      if (kDevices.count(ntohl(from.sin_addr.s_addr))) {
        sendto(socket_, "printer", 7, 0, reinterpret_cast<sockaddr*>(&from), length);
      }
    }
  }
  SOCKET socket_ = INVALID_SOCKET;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::mutex found_mutex;
std::vector<uint32_t> found;

void VORAD_CALL OnRecord(const void* record, int32_t size) {
  if (size == AD_PROGRESS_RECORD_SIZE) return;
  const auto* bytes = static_cast<const unsigned char*>(record);
  std::lock_guard<std::mutex> lock(found_mutex);
  found.push_back(Ip(bytes[8], bytes[9], bytes[10], bytes[11]));
}

void VORAD_CALL IgnoreEcho(const void*, int32_t) {}

std::string ReadLog() {
  std::ifstream file(platform::LogFilePath(), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// How often each address was sent a probe, as the log tells.
std::map<uint32_t, int> ProbesSent(const std::string& log) {
  std::map<uint32_t, int> sent;
  const std::string marker = "Sending UDP to ";
  for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    unsigned a, b, c, d;
    if (std::sscanf(log.c_str() + at + marker.size(), "%u.%u.%u.%u", &a, &b, &c, &d) == 4) {
      ++sent[Ip(a, b, c, d)];
    }
  }
  return sent;
}

TEST(TransientFaultsTest, EveryDeviceIsFoundAndATransientErrorIsNoTry) {
  ASSERT_EQ(Startup(), 1);
  Devices devices;
  ASSERT_TRUE(devices.bound());
  // One probe at a time: the sends are a plain sequence, one try each.
  SetOptions(1, 1, 1000, 0);
  unsigned char buffer[AD_SEARCH_ADDRESS_BUFFER_SIZE(1)];
  const SearchAddressBuffer header = {1};
  const SearchAddress network = {Ip(198, 51, 100, 16), Ip(255, 255, 255, 240), AD_TYPE_SUBNET};
  std::memcpy(buffer, &header, sizeof(header));
  std::memcpy(buffer + sizeof(header), &network, sizeof(network));
  ASSERT_EQ(AddSearchAddress(reinterpret_cast<const SearchAddressBuffer*>(buffer), IgnoreEcho), 0);
  found.clear();
  ASSERT_EQ(StartLogging(), 1);

  platform::ArmTransientFaults(platform::FaultKind::kSend, 2);
  platform::ArmTransientFaults(platform::FaultKind::kReceive, 2);
  SearchFlags flags = {0, 0};
  const uint16_t result = StartSearch(0, &flags, OnRecord);
  const uint64_t send_calls = platform::FaultCalls(platform::FaultKind::kSend);
  const uint64_t receive_calls = platform::FaultCalls(platform::FaultKind::kReceive);
  platform::DisarmFaults();
  StopLogging();
  Shutdown();

  EXPECT_EQ(result, 0);
  std::vector<uint32_t> devices_found = found;
  std::sort(devices_found.begin(), devices_found.end());
  EXPECT_EQ(devices_found, std::vector<uint32_t>(kDevices.begin(), kDevices.end()));

  const std::string log = ReadLog();
  const std::map<uint32_t, int> sent = ProbesSent(log);
  EXPECT_GE(sent.size(), 14u) << log;
  for (const auto& [address, times] : sent) {
    EXPECT_EQ(times, 1) << "one try for each address, transient errors aside: " << address;
  }
  // Every second call failed and was made again: 2 calls for each probe but the first.
  EXPECT_EQ(send_calls, 2 * sent.size() - 1);
  EXPECT_GE(receive_calls, 2 * kDevices.size()) << "every answer was read past a transient error";
  EXPECT_EQ(log.find("Error = "), std::string::npos) << "no error reached the log: " << log;
}

// Without the system's random source (RtlGenRandom failing), a search that sends no mask request
// runs whole, and only one that must ask for a mask fails, with its log line.
TEST(TransientFaultsTest, WithoutRandomBytesOnlyASearchThatAsksForAMaskFails) {
  ASSERT_EQ(Startup(), 1);
  Devices devices;
  ASSERT_TRUE(devices.bound());
  SetOptions(16, 1, 200, 0);
  const struct {
    const char* name;
    SearchAddress target;
    uint16_t result;
  } cases[] = {
      {"a network", {Ip(198, 51, 100, 16), Ip(255, 255, 255, 240), AD_TYPE_SUBNET}, 0},
      {"a network whose mask is learnt", {Ip(198, 51, 100, 20), 0, AD_TYPE_DISCOVER_MASK}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char buffer[AD_SEARCH_ADDRESS_BUFFER_SIZE(1)];
    const SearchAddressBuffer header = {1};
    std::memcpy(buffer, &header, sizeof(header));
    std::memcpy(buffer + sizeof(header), &c.target, sizeof(c.target));
    ASSERT_EQ(AddSearchAddress(reinterpret_cast<const SearchAddressBuffer*>(buffer), IgnoreEcho),
              0);
    found.clear();
    ASSERT_EQ(StartLogging(), 1);
    platform::ArmTransientFaults(platform::FaultKind::kRandom, 1);
    SearchFlags flags = {0, 0};
    const uint16_t result = StartSearch(0, &flags, OnRecord);
    const uint64_t draws = platform::FaultCalls(platform::FaultKind::kRandom);
    platform::DisarmFaults();
    StopLogging();
    const std::string log = ReadLog();
    EXPECT_EQ(result, c.result) << log;
    EXPECT_EQ(draws, c.result) << "a draw for the mask requests alone";
    EXPECT_EQ(log.find("Initialization failure in StartSearch()!!!") != std::string::npos,
              c.result == 1)
        << log;
    if (c.result == 0) {
      std::vector<uint32_t> devices_found = found;
      std::sort(devices_found.begin(), devices_found.end());
      EXPECT_EQ(devices_found, std::vector<uint32_t>(kDevices.begin(), kDevices.end()));
    }
  }
  Shutdown();
}

}  // namespace
}  // namespace vorad
