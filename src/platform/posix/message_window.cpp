#include "platform/message_window.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/internal.h"
#include "platform/thread.h"

namespace vorad::platform {

namespace {

// A synchronous send waits on this until the message thread has handled its message.
struct SendSlot {
  intptr_t result = 0;
  bool done = false;
  bool handled = false;
};

struct Message {
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
  SendSlot* slot;  // null for a posted message
  bool quit;
};

constexpr intptr_t kReadEvent = 1;
// Posted messages waiting at once, as a window's message queue holds them: beyond this a post
// fails, so that a flood of completions cannot grow the queue without end.
constexpr std::size_t kMaxPostedMessages = 10000;

// The event loop stands for the hidden window: a queue of messages, and poll over the watched
// descriptors and a wake-up descriptor.
class EventLoop {
 public:
  bool Start(MessageProcedure procedure, void* context, WindowFailureReporter report) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (thread_.Joinable() && !ended_) return running_;
    }
    // A loop that an earlier bounded stop left behind has ended by now, or is never waited on.
    if (thread_.Joinable() && !thread_.JoinFor(0)) thread_.Detach();
    procedure_ = procedure;
    context_ = context;
    report_ = report;
    started_ = 0;
    ended_ = false;
    quit_ = false;
    if (!thread_.Start([this] { Run(); }).ok()) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return started_ != 0; });
    bool ok = started_ > 0;
    lock.unlock();
    if (!ok) thread_.Join();
    return ok;
  }

  bool Stop(uint32_t timeout_ms) {
    if (!thread_.Joinable()) return true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (running_) {
        try {
          queue_.push_back(Message{0, 0, 0, nullptr, true});
        } catch (...) {
          // No room for the quit message: the loop sees the flag at its next turn instead.
          quit_ = true;
        }
        Wake();
      }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return ended_; })) {
      return false;
    }
    lock.unlock();
    thread_.Join();
    return true;
  }

  bool Post(uint32_t message, uintptr_t wparam, intptr_t lparam) {
    return Enqueue(Message{message, wparam, lparam, nullptr, false});
  }

  bool Send(uint32_t message, uintptr_t wparam, intptr_t lparam, intptr_t* result) {
    if (std::this_thread::get_id() == loop_id_) {
      *result = Call(message, wparam, lparam);
      return true;
    }
    SendSlot slot;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_) return false;
    try {
      queue_.push_back(Message{message, wparam, lparam, &slot, false});
    } catch (...) {
      return false;
    }
    Wake();
    changed_.wait(lock, [&] { return slot.done; });
    *result = slot.result;
    return slot.handled;
  }

  bool Watch(int descriptor, uint32_t message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return false;
    if (message == 0) {
      watches_.erase(descriptor);
    } else {
      watches_[descriptor] = message;
    }
    Wake();
    return true;
  }

  bool Running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
  }

  uint32_t exit_code() const { return exit_code_; }

 private:
  bool Enqueue(const Message& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || queue_.size() >= kMaxPostedMessages) return false;
    try {
      queue_.push_back(message);
    } catch (...) {
      return false;
    }
    Wake();
    return true;
  }

  // No exception of a handler ends the loop: the message is lost, the loop goes on.
  intptr_t Call(uint32_t message, uintptr_t wparam, intptr_t lparam) {
    try {
      return procedure_(context_, message, wparam, lparam);
    } catch (...) {
      return 0;
    }
  }

  void Wake() {
    uint64_t one = 1;
    ssize_t ignored = write(wake_, &one, sizeof(one));
    (void)ignored;
  }

  void Tell(int state) {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = state;
    running_ = state > 0;
    changed_.notify_all();
  }

  void Run() {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
      uint32_t error = static_cast<uint32_t>(errno);
      if (report_) report_(WindowFailure::kCreateWindow, error);
      exit_code_ = kMessageThreadFailed;
      Tell(-1);
      return;
    }
    std::vector<pollfd> polled;
    std::vector<uint32_t> messages;
    try {
      polled.reserve(kWatchRoom);
      messages.reserve(kWatchRoom);
    } catch (...) {
      close(wake_);
      wake_ = -1;
      if (report_) report_(WindowFailure::kCreateWindow, ENOMEM);
      exit_code_ = kMessageThreadFailed;
      Tell(-1);
      return;
    }
    loop_id_ = std::this_thread::get_id();
    Tell(1);
    try {
      Loop(polled, messages);
    } catch (...) {
      // No memory for the loop's own bookkeeping: it ends as if told to quit, and every send
      // still waiting learns that it was not handled.
    }
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    // Sends that will never be handled report so (not handled) rather than block their callers.
    for (Message& m : queue_) {
      if (m.slot) m.slot->done = true;
    }
    queue_.clear();
    watches_.clear();
    close(wake_);
    wake_ = -1;
    loop_id_ = std::thread::id();
    exit_code_ = kMessageThreadQuit;
    ended_ = true;
    changed_.notify_all();
  }

  // The watch lists' room is taken before the loop starts (the library watches two sockets), so
  // the loop itself needs no memory to go on.
  static constexpr std::size_t kWatchRoom = 16;

  void Loop(std::vector<pollfd>& polled, std::vector<uint32_t>& messages) {
    for (;;) {
      if (quit_) return;
      // Every queued message first, one at a time, in order.
      for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (queue_.empty()) break;
        Message m = queue_.front();
        queue_.pop_front();
        lock.unlock();
        if (m.quit) return;
        intptr_t result = Call(m.message, m.wparam, m.lparam);
        if (m.slot) {
          lock.lock();
          m.slot->result = result;
          m.slot->done = true;
          m.slot->handled = true;
          changed_.notify_all();
        }
      }
      polled.assign(1, pollfd{wake_, POLLIN, 0});
      messages.assign(1, 0);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [descriptor, message] : watches_) {
          polled.push_back(pollfd{descriptor, POLLIN, 0});
          messages.push_back(message);
        }
      }
      if (poll(polled.data(), polled.size(), -1) < 0) continue;
      if (polled[0].revents) {
        uint64_t count;
        ssize_t ignored = read(wake_, &count, sizeof(count));
        (void)ignored;
      }
      for (std::size_t i = 1; i < polled.size(); ++i) {
        if (!(polled[i].revents & (POLLIN | POLLERR))) continue;
        // A watch ended by a handler of this round is not served any more.
        {
          std::lock_guard<std::mutex> lock(mutex_);
          auto it = watches_.find(polled[i].fd);
          if (it == watches_.end() || it->second != messages[i]) continue;
        }
        Call(messages[i], static_cast<uintptr_t>(polled[i].fd), kReadEvent);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Message> queue_;
  std::map<int, uint32_t> watches_;
  Thread thread_;
  std::atomic<std::thread::id> loop_id_{};
  int wake_ = -1;
  int started_ = 0;
  bool running_ = false;
  bool ended_ = false;
  std::atomic<bool> quit_{false};
  std::atomic<uint32_t> exit_code_{kMessageThreadQuit};
  MessageProcedure procedure_ = nullptr;
  void* context_ = nullptr;
  WindowFailureReporter report_ = nullptr;
};

// Never destroyed: a loop thread that still runs when the process ends never meets a destroyed
// lock, and process exit never waits on it.
EventLoop& Loop() {
  static EventLoop* loop = new EventLoop;
  return *loop;
}

}  // namespace

namespace posix {
bool WatchDescriptor(int descriptor, uint32_t message) {
  return Loop().Watch(descriptor, message);
}
bool MessageLoopRunning() {
  return Loop().Running();
}
}  // namespace posix

bool StartMessageWindow(MessageProcedure procedure, void* context, WindowFailureReporter report) {
  return Loop().Start(procedure, context, report);
}

bool StopMessageWindow(uint32_t timeout_ms) {
  return Loop().Stop(timeout_ms);
}

bool MessageWindowExists() {
  return Loop().Running();
}

uint32_t LastMessageThreadExitCode() {
  return Loop().exit_code();
}

bool PostWindowMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return Loop().Post(message, wparam, lparam);
}

bool SendWindowMessage(uint32_t message, uintptr_t wparam, intptr_t lparam, intptr_t* result) {
  return Loop().Send(message, wparam, lparam, result);
}

intptr_t DefaultWindowProcedure(uint32_t, uintptr_t, intptr_t) {
  return 0;
}

}  // namespace vorad::platform
