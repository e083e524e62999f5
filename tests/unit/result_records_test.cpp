#include "frame/result_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frame/community_name.h"
#include "frame/result_delivery.h"
#include "frame/result_queue.h"

namespace vorad {
namespace {

// The address 192.168.1.20 as it stands in an answer: its bytes in memory are in network order.
uint32_t NetAddress() {
  const uint8_t octets[4] = {192, 168, 1, 20};
  uint32_t address;
  std::memcpy(&address, octets, 4);
  return address;
}

// Copies the bytes out, as an offset in a byte buffer need not be aligned for an int32_t.
int32_t Word(const DeviceRecordBytes& r, std::size_t at) {
  int32_t v;
  std::memcpy(&v, &r[at], 4);
  return v;
}

std::string Bytes(const DeviceRecordBytes& r, std::size_t from, std::size_t to) {
  return std::string(r.begin() + from, r.begin() + to);
}

class RecordTest : public ::testing::Test {
 protected:
  // The community name is shared state that outlives a test, so it is set before and emptied after
  // each one.
  void SetUp() override { SetCommunityName("public"); }
  void TearDown() override { SetCommunityName(""); }
  // The community field: the name, then zero bytes to the end.
  static void ExpectCommunity(const DeviceRecordBytes& r, std::size_t at) {
    char name[kCommunityNameSize];
    CopyCommunityName(name);
    // The field takes up the last 80 bytes, so this also fixes the record's total size and keeps
    // the next line from reading past its end.
    ASSERT_EQ(r.size(), at + 80);
    EXPECT_EQ(Bytes(r, at, at + 80), std::string(name) + std::string(80 - std::strlen(name), '\0'));
  }
};

// The size is 4 + 4 + 4 + 2 + 80 = 94. The second word counts what follows the first two words, 94
// - 8 = 86.
TEST_F(RecordTest, UnnamedRecordIs94Bytes) {
  DeviceRecordBytes r = MakeDeviceRecord(NetAddress(), "");
  ASSERT_EQ(r.size(), 94u);
  EXPECT_EQ(Word(r, 0), -1);
  EXPECT_EQ(Word(r, 4), 86);
  EXPECT_EQ(Bytes(r, 8, 12), "\xC0\xA8\x01\x14");
  EXPECT_EQ(Bytes(r, 12, 14), std::string(2, '\0'));
  ExpectCommunity(r, 14);
}

// Each character of the name adds one byte: 94 + 8 = 102, and the community field moves from 14 to
// 22.
TEST_F(RecordTest, ResolvedNameStartsAtByte13) {
  DeviceRecordBytes r = MakeDeviceRecord(NetAddress(), "printer1");
  ASSERT_EQ(r.size(), 102u);
  EXPECT_EQ(Word(r, 4), 94);
  EXPECT_EQ(r[12], 0);
  EXPECT_EQ(Bytes(r, 13, 21), "printer1");
  EXPECT_EQ(r[21], 0);
  ExpectCommunity(r, 22);
  EXPECT_STREQ(AD_DEVICE_NAME(r.data()), "printer1");
  EXPECT_STREQ(AD_DEVICE_COMMUNITY(r.data()), "public");
}

// The name starts one byte earlier than a resolved one and is followed by two zero bytes, so the
// community field begins at 12 + 10 + 2 = 24. AD_DEVICE_NAME has to find the name in both layouts.
TEST_F(RecordTest, NoHostNameStartsAtByte12) {
  DeviceRecordBytes r = MakeNoHostNameRecord(NetAddress());
  ASSERT_EQ(r.size(), 104u);
  EXPECT_EQ(Word(r, 0), -1);
  EXPECT_EQ(Word(r, 4), 96);
  EXPECT_EQ(Bytes(r, 8, 12), "\xC0\xA8\x01\x14");
  EXPECT_EQ(Bytes(r, 12, 24), std::string("NoHostName\0\0", 12));
  ExpectCommunity(r, 24);
  EXPECT_STREQ(AD_DEVICE_NAME(r.data()), "NoHostName");
}

TEST_F(RecordTest, CommunityFieldIsEmptyOrFull) {
  SetCommunityName("");
  ExpectCommunity(MakeDeviceRecord(NetAddress(), "p"), 15);
  // 79 characters are the most that leave room for the closing zero in 80 bytes.
  SetCommunityName(std::string(79, 'k').c_str());
  DeviceRecordBytes r = MakeDeviceRecord(NetAddress(), "p");
  ExpectCommunity(r, 15);
  EXPECT_EQ(r.back(), 0) << "the last byte of the field stays zero";
}

// The callback's view: every call recorded as (size, first word, record bytes).
struct Delivered {
  int32_t size;
  int32_t first_word;
  std::string bytes;
};
// Global because the callback is a plain function and receives no context pointer.
std::vector<Delivered> delivered;

void VORAD_CALL Record(const void* record, int32_t size) {
  int32_t first;
  std::memcpy(&first, record, 4);
  delivered.push_back({size, first, std::string(static_cast<const char*>(record), size)});
}

class DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override { delivered.clear(); }
  // The queue must be declared before the delivery, which is constructed with it.
  ResultQueue results;
  ResultDelivery delivery{Record, results};
  static uint32_t Address(uint8_t last) {
    uint8_t octets[4] = {10, 0, 0, last};
    uint32_t a;
    std::memcpy(&a, octets, 4);
    return a;
  }
};

// The number of each record travels as its name, so a lost, repeated or reordered record shows up
// in the comparison.
TEST_F(DeliveryTest, QueueIsFirstInFirstOutAcrossThreads) {
  constexpr int kRecords = 200;
  std::thread producer([this] {
    for (int i = 0; i < kRecords; ++i) {
      results.Push(MakeDeviceRecord(Address(static_cast<uint8_t>(i)), std::to_string(i)));
    }
  });
  std::vector<std::string> names;
  // The deadline turns a lost record into a failure instead of an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (names.size() < kRecords && std::chrono::steady_clock::now() < deadline) {
    // This thread alone pops, so a count above zero still holds when Pop is called.
    if (results.Count() == 0) {
      std::this_thread::yield();
      continue;
    }
    DeviceRecordBytes r = results.Pop().first;
    names.push_back(AD_DEVICE_NAME(r.data()));
  }
  // Joined before the assertion, because a failed ASSERT returns at once and destroying a joinable
  // thread ends the program.
  producer.join();
  ASSERT_EQ(names.size(), size_t{kRecords});
  for (int i = 0; i < kRecords; ++i) ASSERT_EQ(names[i], std::to_string(i));
  EXPECT_EQ(results.Count(), 0u);
}

TEST_F(DeliveryTest, DrainDeliversEveryQueuedRecordInOrderWithoutProgress) {
  delivery.Drain();
  EXPECT_TRUE(delivered.empty());
  results.Push(MakeDeviceRecord(Address(1), ""));
  results.Push(MakeNoHostNameRecord(Address(2)));
  results.Push(DeviceRecordBytes{});  // a record that could not be made is never queued
  delivery.Drain();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].size, 94);
  EXPECT_EQ(delivered[1].size, 104);
  EXPECT_EQ(delivered[1].first_word, -1);
  EXPECT_EQ(results.Count(), 0u);
}

TEST_F(DeliveryTest, ProgressRecordIs16BytesWithAZeroSecondWord) {
  delivery.Progress(37);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].size, 16);
  EXPECT_EQ(delivered[0].first_word, 37);
  EXPECT_EQ(delivered[0].bytes.substr(4, 4), std::string(4, '\0'));
}

TEST_F(DeliveryTest, NameWaitPutsAProgressRecordBeforeEachDevice) {
  results.Push(MakeDeviceRecord(Address(1), "a"));
  results.Push(MakeDeviceRecord(Address(2), "b"));
  delivery.DrainWithProgress(25);
  ASSERT_EQ(delivered.size(), 4u);
  for (int i : {0, 2}) {
    EXPECT_EQ(delivered[i].size, 16);
    EXPECT_EQ(delivered[i].first_word, 25);
  }
  EXPECT_STREQ(AD_DEVICE_NAME(delivered[1].bytes.data()), "a");
  EXPECT_STREQ(AD_DEVICE_NAME(delivered[3].bytes.data()), "b");
}

// One-byte records are enough to fill the queue, since Push refuses an empty record but does not
// check the layout. The refused record must leave the count unchanged.
TEST_F(DeliveryTest, QueueRefusesRecordsBeyondItsBound) {
  for (std::size_t i = 0; i < ResultQueue::kMaxQueuedRecords; ++i) {
    ASSERT_TRUE(results.Push(DeviceRecordBytes(1, 0)));
  }
  EXPECT_FALSE(results.Push(MakeDeviceRecord(Address(1), "")));
  EXPECT_EQ(results.Count(), ResultQueue::kMaxQueuedRecords);
}

void VORAD_CALL Throwing(const void*, int32_t) {
  throw 42;
}

TEST_F(DeliveryTest, CallbackThatThrowsEndsTheDeliveryWithNothingLocked) {
  ResultDelivery throwing(Throwing, results);
  EXPECT_THROW(throwing.Progress(5), CallbackThrew);
  results.Push(MakeDeviceRecord(Address(1), ""));
  EXPECT_THROW(throwing.DrainWithProgress(5), CallbackThrew);
  // The callback lock was released: the next delivery goes through.
  results.Push(MakeDeviceRecord(Address(2), ""));
  // Two calls mean one progress record and one device, so the record whose delivery threw is no
  // longer in the queue.
  delivery.DrainWithProgress(9);
  EXPECT_EQ(delivered.size(), 2u);
}

// An empty queue yields no progress record either, as those are sent only in front of a device.
TEST_F(DeliveryTest, DiscardedRecordsAreNeverDelivered) {
  results.Push(MakeDeviceRecord(Address(1), ""));
  results.DiscardAll();
  delivery.Drain();
  delivery.DrainWithProgress(0);
  EXPECT_TRUE(delivered.empty());
}

// The gate that the callback closes at its first call, as StopSearch or Shutdown from it does.
DeliveryGate* closing_gate = nullptr;

void VORAD_CALL RecordAndClose(const void* record, int32_t size) {
  Record(record, size);
  closing_gate->Close();
}

struct GateCase {
  const char* name;
  std::function<void(ResultDelivery&)> deliver;
  std::size_t delivered;
};

// Once the gate is closed no callback begins: the records still queued are never delivered, nor
// is a progress record, nor a name-wait pair's record behind its progress.
TEST_F(DeliveryTest, NothingIsDeliveredOnceTheGateCloses) {
  const GateCase cases[] = {
      {"drain", [](ResultDelivery& d) { d.Drain(); }, 1},
      {"drain of a count", [](ResultDelivery& d) { d.Drain(3); }, 1},
      {"name wait's pairs", [](ResultDelivery& d) { d.DrainWithProgress(5); }, 1},
      {"progress after the records",
       [](ResultDelivery& d) {
         d.Drain();
         EXPECT_FALSE(d.Progress(100));
       },
       1},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    delivered.clear();
    DeliveryGate gate;
    closing_gate = &gate;
    ResultDelivery gated(RecordAndClose, results, &gate);
    for (uint8_t i = 1; i <= 3; ++i) results.Push(MakeDeviceRecord(Address(i), ""));
    c.deliver(gated);
    EXPECT_EQ(delivered.size(), c.delivered);
    results.DiscardAll();
  }
}

// A callback that runs until it is let go.
std::atomic<int> blocking_calls{0};
std::atomic<bool> let_go{false};
std::atomic<bool> awaited_inside{false};

void VORAD_CALL Blocking(const void*, int32_t) {
  ++blocking_calls;
  // From the callback itself (Shutdown from it) the wait for the callback's end returns at once.
  awaited_inside = AwaitCallbackEnd(10000);
  for (int i = 0; i < 10000 && !let_go; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Shutdown's wait: it ends only once the callback under way has returned, or at its bound, and
// no callback begins after it.
TEST_F(DeliveryTest, TheWaitForTheCallbackEndsWithTheCallbackUnderWay) {
  blocking_calls = 0;
  let_go = false;
  awaited_inside = false;
  DeliveryGate gate;
  ResultDelivery gated(Blocking, results, &gate);
  for (uint8_t i = 1; i <= 3; ++i) results.Push(MakeDeviceRecord(Address(i), ""));
  std::thread search([&] { gated.Drain(); });
  for (int i = 0; i < 10000 && blocking_calls == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(blocking_calls, 1);
  gate.Close();
  EXPECT_FALSE(AwaitCallbackEnd(20)) << "the callback still runs: the wait ends at its bound";
  std::atomic<bool> awaited{false};
  std::thread shutdown([&] { awaited = AwaitCallbackEnd(60000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool ended_early = awaited;
  let_go = true;
  shutdown.join();
  search.join();
  EXPECT_FALSE(ended_early) << "the wait ended while the callback still ran";
  EXPECT_TRUE(awaited);
  EXPECT_TRUE(awaited_inside);
  EXPECT_EQ(blocking_calls, 1) << "a callback began after the gate closed";
  results.DiscardAll();
}

}  // namespace
}  // namespace vorad
