#include "log/diagnostic_log.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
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

constexpr uint64_t kDefaultFileBound = uint64_t{64} * 1024 * 1024;
constexpr uint64_t kLeastFileBound = 4096;

constexpr char kCutAt[] = "Log cut at ";
constexpr char kCutBytes[] = " bytes: ";
constexpr char kCutLines[] = " lines left out.";
constexpr std::size_t kMaxDigits = 20;  // of a uint64_t
// Room kept under the bound for the cut line, whatever its numbers: "HH:MM:SS: ", the words,
// two numbers and "\r\n".
constexpr std::size_t kCutLineRoom = 10 + sizeof(kCutAt) - 1 + kMaxDigits + sizeof(kCutBytes) - 1 +
                                     kMaxDigits + sizeof(kCutLines) - 1 + 2;

struct QueuedLine {
  std::string text;
  uint64_t lines;  // the log lines it stands for: 1, or the count that a notice of drops gives
};

// Made once on the heap and never destroyed: neither an unload nor the process's exit ever pulls
// the lock, the signal or the file from under a writer or a late WriteLog. Only the file's
// contents and the writer thread come and go with the log.
struct Log {
  std::mutex control;  // StartLog and StopLog, one at a time
  std::mutex lock;     // the queue and the cut, `accepting`, `writer_halted`, `writer_held`
  std::condition_variable lines_waiting;
  std::deque<QueuedLine> queue;
  std::size_t queued_bytes = 0;
  uint64_t dropped = 0;        // lines refused since the last notice
  bool accepting = false;      // lines may be queued
  bool writer_halted = false;  // the writer takes no more lines
  bool writer_held = false;
  std::atomic<bool> active{false};
  // Set once the file has reached its bound: every line from then on is only counted.
  std::atomic<bool> cut{false};
  uint64_t left_out = 0;  // lines that the file will not hold, from the cut on
  platform::LogFile file;
  platform::Thread writer;

  // The writer's, and StopLog's once the writer has ended.
  std::unique_ptr<char[]> batch;  // kWriteBatchBytes, the cut line and its terminating zero
  uint64_t file_bound = kDefaultFileBound;
  uint64_t file_size = 0;  // bytes written since the file was emptied
  // The cut line as it was written, so that its count can be brought up to date in place.
  char cut_time[9] = {};
  uint64_t cut_line_at = 0;
  uint64_t cut_line_count = 0;
  bool cut_line_placed = false;  // the whole cut line is in the file at cut_line_at

  bool Fits(std::size_t lines, std::size_t bytes) const {
    return queue.size() + lines <= kMaxQueuedLines && queued_bytes + bytes <= kMaxQueuedBytes;
  }
  // Counted once queued: a line that cannot be queued (no memory) takes no room.
  void Push(std::string&& line, uint64_t stands_for) {
    const std::size_t size = line.size();
    queue.push_back({std::move(line), stands_for});
    queued_bytes += size;
  }
};

Log& TheLog() {
  static Log* log = new Log;
  return *log;
}

// "HH:MM:SS: N log lines were dropped.\r\n"
struct DroppedNotice {
  explicit DroppedNotice(uint64_t dropped) {
    char time[9];
    platform::FormatLocalTime(time);
    const int length = std::snprintf(text, sizeof(text), "%.8s: %llu log lines were dropped.\r\n",
                                     time, static_cast<unsigned long long>(dropped));
    size = length > 0 ? static_cast<std::size_t>(length) : 0;
  }
  operator std::string_view() const { return {text, size}; }
  char text[64];
  std::size_t size;
};

// A C1 control: 0x80 to 0x9F, raw or as the second byte of its UTF-8 form (after 0xC2).
bool IsC1(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F;
}

// Whether the byte is written as an escape ("\r", "\n", "\t", "\\" or "\xHH"), given the byte
// that follows it in the line (-1 at the end): C0, DEL, the backslash and the C1 controls, and
// the lead byte of a C1 control's UTF-8 form, which a terminal would otherwise read as one.
bool Escaped(unsigned char byte, int next) {
  return byte < 0x20 || byte == 0x7F || byte == '\\' || IsC1(byte) ||
         (byte == 0xC2 && next >= 0 && IsC1(static_cast<unsigned char>(next)));
}

// The byte after piece[i] in the line: the piece's own next, or the one after the piece.
int ByteAfter(std::string_view piece, std::size_t i, int after_piece) {
  return i + 1 < piece.size() ? static_cast<unsigned char>(piece[i + 1]) : after_piece;
}

// The first byte that follows pieces[i] in the line, or -1.
int FollowingByte(const std::initializer_list<std::string_view>& pieces, std::size_t i) {
  for (auto it = pieces.begin() + i + 1; it != pieces.end(); ++it) {
    if (!it->empty()) return static_cast<unsigned char>(it->front());
  }
  return -1;
}

std::size_t EscapedSize(std::string_view piece, int after_piece) {
  std::size_t size = piece.size();
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(piece[i]);
    if (!Escaped(byte, ByteAfter(piece, i, after_piece))) continue;
    size += (byte == '\r' || byte == '\n' || byte == '\t' || byte == '\\') ? 1 : 3;
  }
  return size;
}

// Appends into room already reserved: it never allocates.
void AppendEscaped(std::string& line, std::string_view piece, int after_piece) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t plain = 0;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(piece[i]);
    if (!Escaped(byte, ByteAfter(piece, i, after_piece))) continue;
    line.append(piece.substr(plain, i - plain));
    plain = i + 1;
    line.push_back('\\');
    switch (byte) {
      case '\r':
        line.push_back('r');
        break;
      case '\n':
        line.push_back('n');
        break;
      case '\t':
        line.push_back('t');
        break;
      case '\\':
        line.push_back('\\');
        break;
      default:
        line.push_back('x');
        line.push_back(kHex[byte >> 4]);
        line.push_back(kHex[byte & 0xF]);
    }
  }
  line.append(piece.substr(plain));
}

std::size_t FormatCutLine(const Log& log, uint64_t left_out, char* out) {
  const int size = std::snprintf(out, kCutLineRoom + 1, "%.8s: %s%llu%s%llu%s\r\n", log.cut_time,
                                 kCutAt, static_cast<unsigned long long>(log.file_bound), kCutBytes,
                                 static_cast<unsigned long long>(left_out), kCutLines);
  return size > 0 ? static_cast<std::size_t>(size) : 0;
}

// The bytes of one write: lines copied into the log's batch buffer, after at most one line too
// long for it, which is moved out of the queue.
struct Batch {
  explicit Batch(char* buffer) : buffer(buffer) {}
  char* buffer;
  std::size_t used = 0;
  std::string long_line;
  bool has_cut_line = false;
  bool Empty() const { return used == 0 && long_line.empty(); }
};

// With the lock held: every line queued or refused until now is left out, and the cut line goes
// last into the batch, in the room kept for it.
void Cut(Log& log, Batch& batch) {
  uint64_t left_out = log.dropped;
  for (const QueuedLine& line : log.queue) left_out += line.lines;
  log.queue.clear();
  log.queued_bytes = 0;
  log.dropped = 0;
  log.left_out = left_out;
  log.cut.store(true, std::memory_order_release);
  platform::FormatLocalTime(log.cut_time);
  log.cut_line_at = log.file_size + batch.long_line.size() + batch.used;
  log.cut_line_count = left_out;
  batch.used += FormatCutLine(log, left_out, batch.buffer + batch.used);
  batch.has_cut_line = true;
}

enum class Taken { kYes, kBatchFull, kCut };

// With the lock held: the line goes into the batch if the file has room for it beside the cut
// line. `owner`, if any, may give up its bytes to the batch.
Taken TakeLine(Log& log, Batch& batch, std::string_view text, std::string* owner) {
  const uint64_t end = log.file_size + batch.long_line.size() + batch.used + text.size();
  if (end > log.file_bound - kCutLineRoom) {
    Cut(log, batch);
    return Taken::kCut;
  }
  if (batch.used + text.size() <= kWriteBatchBytes) {
    std::memcpy(batch.buffer + batch.used, text.data(), text.size());
    batch.used += text.size();
    return Taken::kYes;
  }
  if (batch.Empty() && owner) {
    batch.long_line = std::move(*owner);
    return Taken::kYes;
  }
  return Taken::kBatchFull;
}

// With the lock held: moves queued lines into the batch until it is full, the queue is empty or
// the file is cut.
void TakeQueuedLines(Log& log, Batch& batch) {
  while (!log.queue.empty() && !log.cut.load(std::memory_order_relaxed)) {
    QueuedLine& front = log.queue.front();
    const std::size_t size = front.text.size();
    if (TakeLine(log, batch, front.text, &front.text) != Taken::kYes) return;
    log.queued_bytes -= size;
    log.queue.pop_front();
  }
}

// Without the lock: only the writer, or StopLog once the writer has ended, writes the file.
void WriteBatch(Log& log, const Batch& batch) {
  const std::size_t whole = batch.long_line.size() + batch.used;
  std::size_t written = log.file.Write(batch.long_line.data(), batch.long_line.size());
  if (written == batch.long_line.size()) written += log.file.Write(batch.buffer, batch.used);
  log.file_size += written;
  if (batch.has_cut_line) log.cut_line_placed = written == whole;
}

void LogWriter(Log* log) {
  for (;;) {
    Batch batch(log->batch.get());
    {
      std::unique_lock<std::mutex> lock(log->lock);
      log->lines_waiting.wait(
          lock, [log] { return log->writer_halted || (!log->writer_held && !log->queue.empty()); });
      if (log->writer_halted) return;
      TakeQueuedLines(*log, batch);
    }
    WriteBatch(*log, batch);
  }
}

}  // namespace

uint64_t LogFileBound(std::string_view setting) {
  if (setting.empty() || setting.size() > kMaxDigits) return kDefaultFileBound;
  uint64_t bound = 0;
  for (const char c : setting) {
    if (c < '0' || c > '9') return kDefaultFileBound;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (bound > (UINT64_MAX - digit) / 10) return kDefaultFileBound;
    bound = bound * 10 + digit;
  }
  if (bound == 0) return kDefaultFileBound;
  return bound < kLeastFileBound ? kLeastFileBound : bound;
}

bool LoggingActive() {
  return TheLog().active.load(std::memory_order_acquire);
}

void WriteLog(std::initializer_list<std::string_view> pieces) {
  Log& log = TheLog();
  if (!log.active.load(std::memory_order_acquire)) return;
  if (log.cut.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(log.lock);
    if (log.accepting && log.cut.load(std::memory_order_relaxed)) ++log.left_out;
    return;
  }

  char time[9];
  platform::FormatLocalTime(time);
  std::size_t length = 8 + 2 + 2;
  std::size_t i = 0;
  for (std::string_view piece : pieces) length += EscapedSize(piece, FollowingByte(pieces, i++));
  std::string line;
  try {
    line.reserve(length);
  } catch (const std::bad_alloc&) {
    return;  // the line is dropped
  }
  line.append(time, 8).append(": ");
  i = 0;
  for (std::string_view piece : pieces) AppendEscaped(line, piece, FollowingByte(pieces, i++));
  line.append("\r\n");

  std::lock_guard<std::mutex> lock(log.lock);
  if (!log.accepting) return;  // StopLogging got the lock first: the line is dropped, not lost
  if (log.cut.load(std::memory_order_relaxed)) {
    ++log.left_out;
    return;
  }
  try {
    if (log.dropped > 0) {
      // The count goes in first, once there is room for it and this line.
      std::string notice(DroppedNotice{log.dropped});
      if (!log.Fits(2, notice.size() + line.size())) {
        ++log.dropped;
        return;
      }
      log.Push(std::move(notice), log.dropped);
      log.dropped = 0;
    } else if (!log.Fits(1, line.size())) {
      ++log.dropped;
      return;
    }
    log.Push(std::move(line), 1);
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
  if (!log.batch) {
    log.batch.reset(new (std::nothrow) char[kWriteBatchBytes + kCutLineRoom + 1]);
    if (!log.batch) return false;
  }
  const uint64_t bound = LogFileBound(platform::LogSizeSetting());
  if (!log.file.Create()) return false;
  log.file_bound = bound;
  log.file_size = 0;
  log.cut_line_placed = false;
  {
    std::lock_guard<std::mutex> lock(log.lock);
    log.queue.clear();
    log.queued_bytes = 0;
    log.dropped = 0;
    log.cut.store(false, std::memory_order_relaxed);
    log.left_out = 0;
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
  // Nothing is queued from here on, so the lock only keeps the rules of the fields.
  log.writer.Join();
  for (;;) {
    Batch batch(log.batch.get());
    {
      std::lock_guard<std::mutex> lock(log.lock);
      TakeQueuedLines(log, batch);
      if (batch.Empty() && log.queue.empty() && log.dropped > 0 && !log.cut) {
        const DroppedNotice notice(log.dropped);
        if (TakeLine(log, batch, notice, nullptr) == Taken::kYes) log.dropped = 0;
      }
    }
    if (batch.Empty()) break;
    WriteBatch(log, batch);
  }
  bool recount = false;
  uint64_t left_out = 0;
  {
    std::lock_guard<std::mutex> lock(log.lock);
    recount = log.cut && log.cut_line_placed && log.left_out != log.cut_line_count;
    left_out = log.left_out;
  }
  if (recount) {
    // The cut line is the file's last, and its count only grows: rewritten in place, the line
    // covers the old one and ends within the room kept for it.
    char line[kCutLineRoom + 1];
    log.file.WriteAt(log.cut_line_at, line, FormatCutLine(log, left_out, line));
  }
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
