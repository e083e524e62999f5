#include "log/diagnostic_log.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/log_file.h"
#include "platform/system.h"
#include "vorad32.h"

namespace vorad {

namespace {

// The queue, its lock and its signal live as long as the library, so that a WriteLog that
// overlaps StopLogging finds them intact; only the file and the writer come and go with the log.
struct Log {
  std::mutex lock;
  std::condition_variable lines_waiting;
  std::deque<std::string> queue;
  bool accepting = false;      // lines may be queued; changed under the lock
  bool writer_halted = false;  // the writer takes no more lines; changed under the lock
  std::atomic<bool> active{false};
  platform::LogFile file;
  std::thread writer;

  ~Log() {
    if (writer.joinable()) writer.detach();
  }
};

Log& TheLog() {
  static Log log;
  return log;
}

void LogWriter(Log* log) {
  for (;;) {
    std::string line;
    {
      std::unique_lock<std::mutex> lock(log->lock);
      log->lines_waiting.wait(lock, [log] { return log->writer_halted || !log->queue.empty(); });
      if (log->writer_halted) return;
      line = std::move(log->queue.front());
      log->queue.pop_front();
    }
    log->file.Write(line.data(), line.size());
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
  } catch (const std::bad_alloc&) {
    return;  // the line is dropped
  }
  line.append(time, 8).append(": ");
  for (std::string_view piece : pieces) line.append(piece);
  line.append("\r\n");

  std::lock_guard<std::mutex> lock(log.lock);
  if (!log.accepting) return;  // StopLogging got the lock first: the line is dropped, not lost
  try {
    log.queue.push_back(std::move(line));
  } catch (const std::bad_alloc&) {
    return;
  }
  log.lines_waiting.notify_one();
}

bool StartLog() {
  Log& log = TheLog();
  if (log.active) return false;  // the open file cannot be created a second time
  if (!log.file.Create()) return false;
  {
    std::lock_guard<std::mutex> lock(log.lock);
    log.queue.clear();
    log.writer_halted = false;
    log.accepting = true;
  }
  try {
    log.writer = std::thread(LogWriter, &log);
  } catch (...) {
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
  if (!log.writer.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(log.lock);
    log.accepting = false;
    log.writer_halted = true;
    log.lines_waiting.notify_all();
  }
  // The writer finishes the line it holds, if any, before the lines still queued are written.
  log.writer.join();
  for (const std::string& line : log.queue) log.file.Write(line.data(), line.size());
  log.queue.clear();
  log.file.Close();
  log.active.store(false, std::memory_order_release);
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
