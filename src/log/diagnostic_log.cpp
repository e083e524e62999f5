#include "log/diagnostic_log.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>

#include "platform/log_file.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "vorad32.h"

namespace vorad {

namespace {

// What may wait in the queue at once: beyond either bound lines are dropped and counted.
constexpr std::size_t kMaxQueuedLines = 10000;
constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
// The writer takes this much off the queue for one write.
constexpr std::size_t kWriteBatchBytes = 64 * 1024;
constexpr std::size_t kWriterStack = 64 * 1024;

// Made once on the heap and never destroyed: neither an unload nor the process's exit ever pulls
// the lock, the signal or the file from under a writer or a late WriteLog. Only the file's
// contents and the writer thread come and go with the log.
struct Log {
  std::mutex control;  // StartLog and StopLog, one at a time
  std::mutex lock;     // everything below but `active`
  std::condition_variable lines_waiting;
  std::deque<std::string> queue;
  std::size_t queued_bytes = 0;
  uint64_t dropped = 0;        // lines refused since the last notice
  bool accepting = false;      // lines may be queued
  bool writer_halted = false;  // the writer takes no more lines
  bool writer_held = false;
  std::atomic<bool> active{false};
  platform::LogFile file;
  platform::Thread writer;

  bool Fits(std::size_t lines, std::size_t bytes) const {
    return queue.size() + lines <= kMaxQueuedLines && queued_bytes + bytes <= kMaxQueuedBytes;
  }
  // Counted once queued: a line that cannot be queued (no memory) takes no room.
  void Push(std::string&& line) {
    const std::size_t size = line.size();
    queue.push_back(std::move(line));
    queued_bytes += size;
  }
};

Log& TheLog() {
  static Log* log = new Log;
  return *log;
}

std::string TimePrefix() {
  char time[9];
  platform::FormatLocalTime(time);
  return std::string(time, 8) + ": ";
}

std::string DroppedNotice(uint64_t dropped) {
  return TimePrefix() + std::string(Decimal(static_cast<int64_t>(dropped))) +
         " log lines were dropped.\r\n";
}

void LogWriter(Log* log) {
  std::string batch;
  for (;;) {
    batch.clear();
    {
      std::unique_lock<std::mutex> lock(log->lock);
      log->lines_waiting.wait(
          lock, [log] { return log->writer_halted || (!log->writer_held && !log->queue.empty()); });
      if (log->writer_halted) return;
      while (!log->queue.empty() &&
             (batch.empty() || batch.size() + log->queue.front().size() <= kWriteBatchBytes)) {
        batch += log->queue.front();
        log->queued_bytes -= log->queue.front().size();
        log->queue.pop_front();
      }
    }
    log->file.Write(batch.data(), batch.size());
  }
}

}  // namespace

bool LoggingActive() {
  return TheLog().active.load(std::memory_order_acquire);
}

void WriteLog(std::initializer_list<std::string_view> pieces) {
  Log& log = TheLog();
  if (!log.active.load(std::memory_order_acquire)) return;

  char time[9];
  platform::FormatLocalTime(time);
  std::size_t length = 8 + 2 + 2;
  for (std::string_view piece : pieces) length += piece.size();
  std::string line;
  try {
    line.reserve(length);
    line.append(time, 8).append(": ");
    for (std::string_view piece : pieces) line.append(piece);
    line.append("\r\n");
  } catch (const std::bad_alloc&) {
    return;  // the line is dropped
  }

  std::lock_guard<std::mutex> lock(log.lock);
  if (!log.accepting) return;  // StopLogging got the lock first: the line is dropped, not lost
  try {
    if (log.dropped > 0) {
      // The count goes in first, once there is room for it and this line.
      std::string notice = DroppedNotice(log.dropped);
      if (!log.Fits(2, notice.size() + line.size())) {
        ++log.dropped;
        return;
      }
      log.Push(std::move(notice));
      log.dropped = 0;
    } else if (!log.Fits(1, line.size())) {
      ++log.dropped;
      return;
    }
    log.Push(std::move(line));
  } catch (const std::bad_alloc&) {
    ++log.dropped;
    return;
  }
  log.lines_waiting.notify_one();
}

bool StartLog() {
  Log& log = TheLog();
  std::lock_guard<std::mutex> control(log.control);
  if (log.active) return false;  // the open file cannot be created a second time
  if (!log.file.Create()) return false;
  {
    std::lock_guard<std::mutex> lock(log.lock);
    log.queue.clear();
    log.queued_bytes = 0;
    log.dropped = 0;
    log.writer_halted = false;
    log.accepting = true;
  }
  bool started = false;
  try {
    started = log.writer.Start([&log] { LogWriter(&log); }, kWriterStack).ok();
  } catch (...) {
  }
  if (!started) {
    std::lock_guard<std::mutex> lock(log.lock);
    log.accepting = false;
    log.file.Close();
    return false;
  }
  log.active.store(true, std::memory_order_release);
  return true;
}

void StopLog() {
  Log& log = TheLog();
  // At the process's end the writer may be gone, perhaps while it held the lock: the log only
  // goes quiet, nothing is waited on.
  if (platform::ProcessExiting()) {
    log.active.store(false, std::memory_order_release);
    return;
  }
  std::lock_guard<std::mutex> control(log.control);
  if (!log.writer.Joinable()) return;
  {
    std::lock_guard<std::mutex> lock(log.lock);
    log.accepting = false;
    log.writer_halted = true;
    log.lines_waiting.notify_all();
  }
  // The writer finishes the batch it holds, if any, before the lines still queued are written.
  log.writer.Join();
  for (const std::string& line : log.queue) log.file.Write(line.data(), line.size());
  if (log.dropped > 0) {
    const std::string notice = DroppedNotice(log.dropped);
    log.file.Write(notice.data(), notice.size());
  }
  log.queue.clear();
  log.queued_bytes = 0;
  log.dropped = 0;
  log.file.Close();
  log.active.store(false, std::memory_order_release);
}

void HoldLogWriter(bool hold) {
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.lock);
  log.writer_held = hold;
  log.lines_waiting.notify_all();
}

ShortText Decimal(int64_t number) {
  ShortText t;
  std::snprintf(t.text, sizeof(t.text), "%lld", static_cast<long long>(number));
  return t;
}

ShortText Dotted(uint32_t address) {
  ShortText t;
  std::snprintf(t.text, sizeof(t.text), "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFFu,
                (address >> 8) & 0xFFu, address & 0xFFu);
  return t;
}

}  // namespace vorad
