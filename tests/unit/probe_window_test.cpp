// The probe window's states, send queue and heap of deadlines, checked against a plain model,
// and the sweep cursor's walk over its targets.
#include "search/probe_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "session/sweep_bounds.h"
#include "session/sweep_cursor.h"

namespace vorad {
namespace {

using Clock = ProbeWindow::Clock;
using State = ProbeWindow::State;
using std::chrono::milliseconds;

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

const Clock::time_point kT0 = Clock::time_point{} + std::chrono::hours(1);

// What the window should hold, kept by scanning vectors.
struct Model {
  struct Entry {
    State state = State::kFree;
    uint32_t address = 0;
    uint16_t sequence = 0;
    bool on_link = false;
    uint32_t tries = 0;
    uint32_t attempts = 0;
    uint32_t resends = 0;
    uint64_t serial = 0;
    Clock::time_point sent, deadline;
    uint64_t began = 0;  // when its current try began, among all tries
  };
  std::vector<Entry> entries;
  std::vector<uint32_t> queue;  // front first
  std::size_t capacity = 0;
  uint64_t began = 0;
  uint64_t last_serial = 0;
  Clock::time_point last_unanswered_end{};

  std::size_t Open() const {
    return std::count_if(entries.begin(), entries.end(),
                         [](const Entry& e) { return e.state != State::kFree; });
  }
  std::vector<uint32_t> In(State state) const {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < entries.size(); ++i) {
      if (entries[i].state == state) out.push_back(i);
    }
    return out;
  }
  // The in-flight probes, earliest deadline first, ties in the order their tries began.
  std::vector<uint32_t> ByDeadline() const {
    std::vector<uint32_t> out = In(State::kInFlight);
    std::sort(out.begin(), out.end(), [&](uint32_t a, uint32_t b) {
      const Entry &x = entries[a], &y = entries[b];
      return x.deadline != y.deadline ? x.deadline < y.deadline : x.began < y.began;
    });
    return out;
  }
  void Wait(uint32_t i) {
    entries[i].state = State::kWaiting;
    queue.push_back(i);
  }
  void Unqueue(uint32_t i) { queue.erase(std::find(queue.begin(), queue.end(), i)); }
  std::optional<uint32_t> AnsweredBy(uint32_t address) const {
    std::optional<uint32_t> best;
    auto rank = [&](uint32_t i) {
      return std::make_pair(entries[i].tries == 0, entries[i].serial);
    };
    for (uint32_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      if (e.state == State::kFree || e.address != address) continue;
      if (e.tries == 0 && e.resends == 0 && e.state != State::kSending) continue;
      if (!best || rank(i) < rank(*best)) best = i;
    }
    return best;
  }
};

// The window's send queue and deadline order, read from a copy that is drained.
std::vector<uint32_t> QueueOf(ProbeWindow window) {
  std::vector<uint32_t> out;
  for (uint32_t i; window.TakeToSend(&i);) out.push_back(i);
  return out;
}
std::vector<uint32_t> DeadlineOrderOf(ProbeWindow window) {
  std::vector<uint32_t> out;
  for (uint32_t i; window.NextExpired(Clock::time_point::max(), &i);) {
    out.push_back(i);
    window.Close(i);
  }
  return out;
}

void ExpectAgrees(const ProbeWindow& window, const Model& model,
                  const std::vector<uint32_t>& addresses) {
  const std::size_t open = model.Open();
  EXPECT_EQ(window.Capacity(), model.capacity);
  EXPECT_EQ(window.InFlight(), open);
  EXPECT_EQ(window.Empty(), open == 0);
  EXPECT_EQ(window.Full(), open >= model.capacity);
  EXPECT_EQ(window.WaitingCount(), model.queue.size());
  EXPECT_EQ(window.HasWaiting(), !model.queue.empty());
  EXPECT_EQ(QueueOf(window), model.queue);
  const std::vector<uint32_t> by_deadline = model.ByDeadline();
  EXPECT_EQ(DeadlineOrderOf(window), by_deadline);
  if (by_deadline.empty()) {
    EXPECT_FALSE(window.EarliestDeadline());
  } else {
    EXPECT_EQ(window.EarliestDeadline(), model.entries[by_deadline[0]].deadline);
  }
  EXPECT_EQ(window.LastUnansweredEnd(), model.last_unanswered_end);
  for (uint32_t i = 0; i < model.entries.size(); ++i) {
    const Model::Entry& e = model.entries[i];
    if (e.state == State::kFree) continue;
    const ProbeWindow::Probe& p = window.At(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(p.state, e.state);
    EXPECT_EQ(p.address, e.address);
    EXPECT_EQ(p.sequence, e.sequence);
    EXPECT_EQ(p.on_link, e.on_link);
    EXPECT_EQ(p.attempts, e.attempts);
    EXPECT_EQ(p.tries, e.tries);
    EXPECT_EQ(p.resends, e.resends);
    EXPECT_EQ(p.serial, e.serial);
    if (e.state == State::kInFlight) {
      EXPECT_EQ(p.sent, e.sent);
      EXPECT_EQ(p.deadline, e.deadline);
    }
  }
  for (uint32_t address : addresses) {
    EXPECT_EQ(window.AnsweredBy(address), model.AnsweredBy(address)) << address;
    uint32_t out[16];
    const std::size_t n = window.InFlightTo(address, out, 16);
    std::vector<uint32_t> got(out, out + n), expected;
    for (uint32_t i : model.In(State::kInFlight)) {
      if (model.entries[i].address == address) expected.push_back(i);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << address;
    EXPECT_EQ(window.InFlightTo(address, out, 1), std::min<std::size_t>(expected.size(), 1));
  }
}

// Random operations in every state leave the window as the model says after each step: the
// send queue in order, the deadlines in order with ties as their tries began, the counts, each
// probe's fields, the probe an answer ends, and when a probe last ended unanswered.
TEST(ProbeWindowTest, RandomOperationsAgreeWithAModel) {
  const std::vector<uint32_t> addresses = {Ip(10, 0, 0, 1), Ip(10, 0, 0, 2), Ip(10, 0, 0, 3)};
  ProbeWindow window;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    Model model;
    model.capacity = 1 + below(24);
    window.Reset(model.capacity);
    auto pick = [&](State state) -> std::optional<uint32_t> {
      const std::vector<uint32_t> in = model.In(state);
      if (in.empty()) return std::nullopt;
      return in[below(static_cast<uint32_t>(in.size()))];
    };
    // Ends probe i as Close or CloseAnswered would.
    auto end = [&](uint32_t i, bool answered, Clock::time_point before) {
      Model::Entry& e = model.entries[i];
      if (e.state == State::kWaiting) model.Unqueue(i);
      if (!answered && (e.tries > 0 || e.resends > 0)) {
        EXPECT_GE(window.LastUnansweredEnd(), before) << "probe " << i << " ended unanswered";
        EXPECT_LE(window.LastUnansweredEnd(), Clock::now());
        model.last_unanswered_end = window.LastUnansweredEnd();
      }
      e.state = State::kFree;
    };
    for (int step = 0; step < 500; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const uint32_t op = below(200);
      std::string did;
      if (op < 40) {
        if (model.Open() >= model.capacity) continue;
        const uint32_t address = addresses[below(3)];
        const uint16_t sequence = static_cast<uint16_t>(step);
        const bool on_link = below(2) == 0;
        const uint32_t i = window.Open(address, sequence, on_link);
        did = "Open";
        ASSERT_LT(i, model.capacity) << "an entry is reused before the window grows";
        if (i >= model.entries.size()) model.entries.resize(i + 1);
        ASSERT_EQ(model.entries[i].state, State::kFree);
        Model::Entry& e = model.entries[i];
        e = Model::Entry{};
        e.address = address;
        e.sequence = sequence;
        e.on_link = on_link;
        e.serial = window.At(i).serial;
        EXPECT_GT(e.serial, model.last_serial);
        model.last_serial = e.serial;
        model.Wait(i);
      } else if (op < 84) {
        uint32_t i = 0;
        const bool took = window.TakeToSend(&i);
        did = "TakeToSend";
        ASSERT_EQ(took, !model.queue.empty());
        if (!took) continue;
        ASSERT_EQ(i, model.queue.front());
        model.queue.erase(model.queue.begin());
        model.entries[i].state = State::kSending;
      } else if (op < 140) {
        const auto i = pick(State::kSending);
        if (!i) continue;
        Model::Entry& e = model.entries[*i];
        e.sent = kT0 + milliseconds(below(10));
        e.deadline = kT0 + milliseconds(below(6));
        window.Sent(*i, e.sent, e.deadline);
        did = "Sent";
        e.state = State::kInFlight;
        ++e.tries;
        e.attempts = 0;
        e.began = model.began++;
      } else if (op < 146) {
        const auto i = pick(State::kSending);
        if (!i) continue;
        window.SendAgain(*i);
        did = "SendAgain";
        model.Wait(*i);
      } else if (op < 150) {
        const auto i = pick(State::kSending);
        if (!i) continue;
        const uint32_t most = 1 + below(3);
        const bool again = window.SendFailed(*i, most);
        did = "SendFailed";
        Model::Entry& e = model.entries[*i];
        ASSERT_EQ(again, ++e.attempts < most);
        if (again) {
          model.Wait(*i);
        } else {
          const Clock::time_point before = Clock::now();
          window.Close(*i);
          end(*i, false, before);
        }
      } else if (op < 166) {
        const Clock::time_point now = kT0 + milliseconds(below(7));
        const std::vector<uint32_t> order = model.ByDeadline();
        const bool due = !order.empty() && model.entries[order[0]].deadline <= now;
        uint32_t i = 0;
        ASSERT_EQ(window.NextExpired(now, &i), due);
        if (!due) continue;
        ASSERT_EQ(i, order[0]);
        if (below(2) == 0) {
          // A try may also end early, wherever it sits in the heap.
          i = order[below(static_cast<uint32_t>(order.size()))];
        }
        window.EndTry(i);
        did = "EndTry";
        model.Wait(i);
      } else if (op < 172) {
        const uint32_t address = addresses[below(3)];
        const uint32_t most = below(3);
        const bool resent = window.ResendDropped(address, most);
        did = "ResendDropped";
        std::vector<uint32_t> candidates;
        for (uint32_t i : model.In(State::kInFlight)) {
          if (model.entries[i].address == address) candidates.push_back(i);
        }
        // The probe resent is one that may still be, the first of those to have sent its try.
        std::vector<uint32_t> eligible;
        for (uint32_t i : candidates) {
          if (model.entries[i].resends < most) eligible.push_back(i);
        }
        ASSERT_EQ(resent, !eligible.empty());
        if (resent) {
          const uint32_t i = QueueOf(window).back();
          ASSERT_NE(std::find(eligible.begin(), eligible.end(), i), eligible.end());
          for (uint32_t other : eligible)
            EXPECT_LE(model.entries[i].sent, model.entries[other].sent);
          Model::Entry& e = model.entries[i];
          ++e.resends;
          --e.tries;
          model.Wait(i);
        }
      } else if (op < 175) {
        const Clock::time_point by = kT0 + milliseconds(below(3));
        const uint32_t most = below(3);
        bool spent = false;
        const std::size_t resent = window.ResendAfterDrops(by, most, &spent);
        did = "ResendAfterDrops";
        bool expect_spent = false;
        std::vector<uint32_t> expected;
        for (uint32_t i : model.In(State::kInFlight)) {
          Model::Entry& e = model.entries[i];
          if (e.sent > by) continue;
          if (e.resends >= most) {
            expect_spent = true;
            continue;
          }
          ++e.resends;
          --e.tries;
          e.state = State::kWaiting;
          expected.push_back(i);
        }
        EXPECT_EQ(resent, expected.size());
        EXPECT_EQ(spent, expect_spent);
        // The resent probes wait after those already waiting, in an order the model leaves open.
        const std::vector<uint32_t> queue = QueueOf(window);
        ASSERT_EQ(queue.size(), model.queue.size() + expected.size());
        EXPECT_TRUE(std::equal(model.queue.begin(), model.queue.end(), queue.begin()));
        std::vector<uint32_t> tail(queue.begin() + model.queue.size(), queue.end());
        std::sort(tail.begin(), tail.end());
        EXPECT_EQ(tail, expected);
        model.queue = queue;
      } else if (op < 199) {
        std::vector<uint32_t> open;
        for (uint32_t i = 0; i < model.entries.size(); ++i) {
          if (model.entries[i].state != State::kFree) open.push_back(i);
        }
        if (open.empty()) continue;
        const uint32_t i = open[below(static_cast<uint32_t>(open.size()))];
        const bool answered = below(3) == 0;
        const Clock::time_point before = Clock::now();
        if (answered) {
          window.CloseAnswered(i);
        } else {
          window.Close(i);
        }
        did = answered ? "CloseAnswered" : "Close";
        end(i, answered, before);
      } else {
        const Clock::time_point before = Clock::now();
        window.CloseAll();
        did = "CloseAll";
        for (uint32_t i = 0; i < model.entries.size(); ++i) {
          if (model.entries[i].state != State::kFree) end(i, false, before);
        }
      }
      SCOPED_TRACE("after " + did);
      ExpectAgrees(window, model, addresses);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// How a test probe of the answering address stands when the answer comes.
enum class Stage {
  kWaiting,   // opened, its first try not taken
  kSending,   // its first try taken to be sent
  kInFlight,  // its first try out
  kRetrying,  // its first try over, the next one waiting
  kResent,    // its first try dropped and waiting to go again, uncounted
};

// The probe an answer ends among the address's probes: one that has sent a try before one whose
// first try is on its way, the oldest first, and never one whose first try has not been taken.
TEST(ProbeWindowTest, AnswerEndsTheOldestProbeThatSent) {
  using S = Stage;
  const uint32_t address = Ip(10, 1, 0, 1), other = Ip(10, 1, 0, 2);
  const struct {
    std::vector<Stage> probes;  // in the order they were opened
    std::optional<std::size_t> ends;
  } cases[] = {
      {{}, std::nullopt},
      {{S::kWaiting}, std::nullopt},
      {{S::kWaiting, S::kWaiting}, std::nullopt},
      {{S::kSending}, 0},
      {{S::kWaiting, S::kSending}, 1},
      {{S::kSending, S::kSending}, 0},
      {{S::kInFlight, S::kInFlight}, 0},
      {{S::kSending, S::kInFlight}, 1},
      {{S::kSending, S::kRetrying}, 1},
      {{S::kRetrying, S::kInFlight}, 0},
      {{S::kResent}, 0},
      {{S::kResent, S::kSending}, 0},
      {{S::kSending, S::kResent}, 0},
      {{S::kResent, S::kInFlight}, 1},
      {{S::kWaiting, S::kSending, S::kInFlight, S::kRetrying}, 2},
  };
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const auto& c = cases[n];
    SCOPED_TRACE("case " + std::to_string(n));
    ProbeWindow window;
    window.Reset(8);
    // A probe of another address, in flight, which no answer from `address` ends.
    uint32_t foreign;
    window.Open(other);
    ASSERT_TRUE(window.TakeToSend(&foreign));
    window.Sent(foreign, kT0, kT0 + milliseconds(50));
    std::vector<uint32_t> opened;
    for (std::size_t i = 0; i < c.probes.size(); ++i) opened.push_back(window.Open(address));
    for (std::size_t k = 0; k < c.probes.size(); ++k) {
      uint32_t i;
      ASSERT_TRUE(window.TakeToSend(&i));
      ASSERT_EQ(i, opened[k]);
      switch (c.probes[k]) {
        case S::kWaiting:
          window.SendAgain(i);
          break;
        case S::kSending:
          break;
        case S::kInFlight:
          window.Sent(i, kT0 + milliseconds(10), kT0 + milliseconds(100));
          break;
        case S::kRetrying:
          window.Sent(i, kT0 + milliseconds(10), kT0 + milliseconds(100));
          window.EndTry(i);
          break;
        case S::kResent: {
          // Only this probe went out by kT0 - 1ms, so only it is resent.
          window.Sent(i, kT0 - milliseconds(1), kT0 + milliseconds(100));
          bool spent = false;
          ASSERT_EQ(window.ResendAfterDrops(kT0 - milliseconds(1), 3, &spent), 1u);
          ASSERT_EQ(window.At(i).tries, 0u);
          break;
        }
      }
    }
    std::optional<uint32_t> expected;
    if (c.ends) expected = opened[*c.ends];
    EXPECT_EQ(window.AnsweredBy(address), expected);
  }

  // The oldest is the first opened, not the lowest entry: entry 0 reopened is the younger.
  ProbeWindow window;
  window.Reset(2);
  const uint32_t first = window.Open(address), second = window.Open(address);
  window.Close(first);
  const uint32_t reopened = window.Open(address);
  ASSERT_EQ(reopened, first);
  for (uint32_t i; window.TakeToSend(&i);) window.Sent(i, kT0, kT0 + milliseconds(5));
  EXPECT_EQ(window.AnsweredBy(address), second);
  window.CloseAnswered(second);
  EXPECT_EQ(window.AnsweredBy(address), reopened);
  EXPECT_EQ(window.LastUnansweredEnd(), Clock::time_point{})
      << "no probe that sent ended unanswered";
}

// A dropped try is sent again without counting it, at most `most` times per probe; a probe that
// has spent them stays in flight and is reported spent; resent probes queue after those waiting.
TEST(ProbeWindowTest, DroppedTriesAreResentUncountedUpToABound) {
  const struct {
    uint32_t resent_before;
    uint32_t most;
    bool resent;
  } cases[] = {
      {0, 0, false}, {0, 1, true}, {1, 1, false}, {1, 2, true}, {2, 2, false}, {0, 3, true},
  };
  const uint32_t address = Ip(10, 2, 0, 1);
  for (const auto& c : cases) {
    for (bool by_address : {true, false}) {
      SCOPED_TRACE(std::to_string(c.resent_before) + " of " + std::to_string(c.most) +
                   (by_address ? " by address" : " by time"));
      ProbeWindow window;
      window.Reset(4);
      const uint32_t probe = window.Open(address);
      uint32_t i;
      for (uint32_t k = 0;; ++k) {
        ASSERT_TRUE(window.TakeToSend(&i));
        window.Sent(i, kT0, kT0 + milliseconds(100));
        if (k == c.resent_before) break;
        bool spent = false;
        ASSERT_EQ(window.ResendAfterDrops(kT0, k + 1, &spent), 1u);
      }
      // One probe waits and one of another address goes out after `by`: neither is resent.
      const uint32_t waiting = window.Open(Ip(10, 2, 0, 2));
      const uint32_t later = window.Open(Ip(10, 2, 0, 3));
      ASSERT_TRUE(window.TakeToSend(&i));
      ASSERT_TRUE(window.TakeToSend(&i));
      ASSERT_EQ(i, later);
      window.Sent(later, kT0 + milliseconds(5), kT0 + milliseconds(10));
      window.SendAgain(waiting);
      ASSERT_EQ(window.At(probe).tries, 1u);
      ASSERT_EQ(window.At(probe).resends, c.resent_before);

      bool spent = false;
      if (by_address) {
        EXPECT_EQ(window.ResendDropped(address, c.most), c.resent);
      } else {
        EXPECT_EQ(window.ResendAfterDrops(kT0 + milliseconds(1), c.most, &spent),
                  c.resent ? 1u : 0u);
        EXPECT_EQ(spent, !c.resent);
      }
      const ProbeWindow::Probe& p = window.At(probe);
      EXPECT_EQ(p.tries, c.resent ? 0u : 1u) << "a resent try is not counted";
      EXPECT_EQ(p.resends, c.resent_before + (c.resent ? 1 : 0));
      EXPECT_EQ(p.state, c.resent ? State::kWaiting : State::kInFlight);
      EXPECT_EQ(window.At(later).state, State::kInFlight);
      EXPECT_EQ(window.WaitingCount(), c.resent ? 2u : 1u);
      ASSERT_TRUE(window.TakeToSend(&i));
      EXPECT_EQ(i, waiting) << "the resent probe queues behind the one already waiting";
      if (c.resent) {
        ASSERT_TRUE(window.TakeToSend(&i));
        EXPECT_EQ(i, probe);
        window.Sent(probe, kT0 + milliseconds(6), kT0 + milliseconds(200));
        EXPECT_EQ(window.At(probe).tries, 1u) << "its next send counts the try again";
      }
    }
  }

  // No probe of the address in flight: nothing is resent, whatever the bound.
  ProbeWindow window;
  window.Reset(2);
  const uint32_t waiting = window.Open(address);
  EXPECT_FALSE(window.ResendDropped(address, 5));
  EXPECT_FALSE(window.ResendDropped(Ip(10, 2, 0, 9), 5));
  uint32_t i;
  ASSERT_TRUE(window.TakeToSend(&i));
  EXPECT_FALSE(window.ResendDropped(address, 5)) << "a try being sent is not out";
  EXPECT_EQ(window.At(waiting).state, State::kSending);
  EXPECT_EQ(window.At(waiting).resends, 0u);
}

// A cursor walk: for each target, whether Enter took it and the addresses that it gave.
struct Walked {
  SearchAddress listed;
  bool entered;
  std::vector<uint32_t> addresses;
  std::vector<uint32_t> filtered;
};

std::vector<Walked> Walk(SweepCursor& cursor, uint32_t skipped_address) {
  std::vector<Walked> walked;
  while (!cursor.Done()) {
    const SweepTarget* pending = cursor.Pending();
    if (!pending) {
      ADD_FAILURE() << "not done, yet nothing pending";
      break;
    }
    Walked w{pending->listed, false, {}, {}};
    if (pending->target.Address == skipped_address) {
      cursor.Skip();
      walked.push_back(w);
      continue;
    }
    cursor.delivered_percentage = 42;
    w.entered = cursor.Enter();
    if (!w.entered) {
      EXPECT_EQ(cursor.Pending(), pending) << "a refused target stays pending";
      EXPECT_EQ(cursor.delivered_percentage, 42);
      cursor.Skip();
      walked.push_back(w);
      continue;
    }
    EXPECT_EQ(cursor.delivered_percentage, -1);
    EXPECT_EQ(&cursor.Current(), pending) << "the target under way is the one that was pending";
    EXPECT_EQ(cursor.Pending(), nullptr) << "nothing pending while a target is under way";
    while (cursor.HasAddress()) {
      EXPECT_FALSE(cursor.Done()) << "done before the last target is over";
      uint64_t offset = 99;
      bool filtered = false;
      const uint32_t address = cursor.Take(&offset, &filtered);
      EXPECT_EQ(offset, w.addresses.size());
      w.addresses.push_back(address);
      if (filtered) w.filtered.push_back(address);
      cursor.delivered_percentage = 7;
    }
    walked.push_back(w);
  }
  EXPECT_EQ(cursor.Pending(), nullptr);
  return walked;
}

std::vector<uint32_t> Range(uint32_t first, uint32_t count) {
  std::vector<uint32_t> out;
  for (uint32_t k = 0; k < count; ++k) out.push_back(first + k);
  return out;
}

// The cursor walks its targets in order and each one's addresses in order with their offsets;
// a target of no known type is refused and a skipped one gives nothing; on a local network, and
// in a mask discovery, the addresses that look like network or broadcast ones are flagged.
TEST(SweepCursorTest, WalksTargetsAndTheirAddressesInOrder) {
  const SearchAddress host = {Ip(10, 1, 0, 5), 0, AD_TYPE_HOST};
  const SearchAddress unknown = {Ip(10, 1, 9, 9), 0, 999};
  const SearchAddress network = {Ip(10, 1, 4, 77), Ip(255, 255, 252, 0), AD_TYPE_SUBNET};
  const SearchAddress tiny = {Ip(10, 1, 8, 2), Ip(255, 255, 255, 254), AD_TYPE_SUBNET};
  const SearchAddress skipped = {Ip(10, 1, 10, 1), 0, AD_TYPE_HOST};
  const SearchAddress last = {Ip(10, 1, 11, 3), 0, AD_TYPE_HOST};
  // Within 10.1.4.1 to 10.1.7.254, those that look like network or broadcast addresses.
  const std::vector<uint32_t> look_like_edges = {Ip(10, 1, 4, 255), Ip(10, 1, 5, 0),
                                                 Ip(10, 1, 5, 255), Ip(10, 1, 6, 0),
                                                 Ip(10, 1, 6, 255), Ip(10, 1, 7, 0)};
  for (bool local : {false, true}) {
    SCOPED_TRACE(local ? "local network" : "targets");
    std::vector<SweepTarget> targets;
    for (const SearchAddress& t : {host, unknown, network, tiny, skipped, last}) {
      SearchAddress listed = t;
      listed.Mask ^= 1;  // the listed entry is the one handed back, not the target
      targets.push_back({t, listed});
    }
    SweepCursor cursor(SweepMode::AD_SWEEP_PROBE, targets, local);
    EXPECT_TRUE(cursor.Probing());
    const std::vector<Walked> walked = Walk(cursor, skipped.Address);
    ASSERT_EQ(walked.size(), targets.size());
    for (std::size_t k = 0; k < targets.size(); ++k) {
      const uint32_t walked_mask = walked[k].listed.Mask, listed_mask = targets[k].listed.Mask;
      EXPECT_EQ(walked_mask, listed_mask) << k;
    }
    const std::vector<uint32_t> none;
    EXPECT_TRUE(walked[0].entered);
    EXPECT_EQ(walked[0].addresses, std::vector<uint32_t>{host.Address});
    EXPECT_EQ(walked[0].filtered, local ? walked[0].addresses : none) << "10.1.0.5 looks like one";
    EXPECT_FALSE(walked[1].entered);
    EXPECT_TRUE(walked[2].entered);
    EXPECT_EQ(walked[2].addresses, Range(Ip(10, 1, 4, 1), 1022));
    EXPECT_EQ(walked[2].filtered, local ? look_like_edges : none);
    EXPECT_TRUE(walked[3].entered);
    EXPECT_EQ(walked[3].addresses, none) << "a /31 holds no address between its edges";
    EXPECT_FALSE(walked[4].entered);
    EXPECT_EQ(walked[4].addresses, none);
    EXPECT_EQ(walked[5].addresses, std::vector<uint32_t>{last.Address});
    EXPECT_TRUE(cursor.Done());
  }
}

// The other kinds of sweep: a mask discovery asks the span of the network address's alignment,
// always flagging edge-looking addresses; a host's mask probe asks the host, whatever its type.
TEST(SweepCursorTest, MaskSweepsCoverTheirAddresses) {
  const std::vector<uint32_t> look_like_edges = {Ip(10, 1, 4, 255), Ip(10, 1, 5, 0),
                                                 Ip(10, 1, 5, 255), Ip(10, 1, 6, 0),
                                                 Ip(10, 1, 6, 255), Ip(10, 1, 7, 0)};
  const struct {
    SweepMode mode;
    bool local;
    SearchAddress target;
    std::vector<uint32_t> addresses;
    std::vector<uint32_t> filtered;
  } cases[] = {
      {SweepMode::AD_SWEEP_DISCOVER_MASK,
       false,
       {Ip(192, 168, 3, 248), 0, AD_TYPE_DISCOVER_MASK},
       Range(Ip(192, 168, 3, 249), 6),
       {}},
      {SweepMode::AD_SWEEP_DISCOVER_MASK,
       false,
       {Ip(10, 1, 4, 0), 0, AD_TYPE_DISCOVER_MASK},
       Range(Ip(10, 1, 4, 1), 1022),
       look_like_edges},
      {SweepMode::AD_SWEEP_HOST_MASK,
       false,
       {Ip(192, 168, 0, 7), 0, 999},
       {Ip(192, 168, 0, 7)},
       {}},
      {SweepMode::AD_SWEEP_HOST_MASK,
       true,
       {Ip(192, 168, 0, 7), 0, AD_TYPE_HOST},
       {Ip(192, 168, 0, 7)},
       {Ip(192, 168, 0, 7)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.target.Address));
    SweepCursor cursor(c.mode, {{c.target, c.target}}, c.local);
    EXPECT_FALSE(cursor.Probing());
    const std::vector<Walked> walked = Walk(cursor, 0);
    ASSERT_EQ(walked.size(), 1u);
    EXPECT_TRUE(walked[0].entered);
    EXPECT_EQ(walked[0].addresses, c.addresses);
    EXPECT_EQ(walked[0].filtered, c.filtered);
  }

  SweepCursor empty(SweepMode::AD_SWEEP_PROBE, {}, false);
  EXPECT_TRUE(empty.Done());
  EXPECT_EQ(empty.Pending(), nullptr);
}

}  // namespace
}  // namespace vorad
