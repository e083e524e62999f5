// The diagnostic log: lines are built and queued by any thread and written by one writer thread.
// The queue is bounded (10,000 lines or 4 MB): lines beyond it are dropped and counted, and the
// count is written as a line of its own once there is room again.
#ifndef VORAD_LOG_DIAGNOSTIC_LOG_H
#define VORAD_LOG_DIAGNOSTIC_LOG_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vorad {

// Queues the line "HH:MM:SS: " followed by the pieces, joined with nothing between them, and
// "\r\n". While the log is off it tests one flag and does nothing else.
void WriteLog(std::initializer_list<std::string_view> pieces);

bool LoggingActive();

// Short texts made on the stack, so that a line costs its caller no allocation but its own.
struct ShortText {
  char text[24];
  operator std::string_view() const { return text; }
};
// A number as the log writes it: decimal.
ShortText Decimal(int64_t number);
// A host-order IPv4 address in dotted form.
ShortText Dotted(uint32_t address);

// The work of the exported StartLogging and StopLogging.
bool StartLog();
void StopLog();

// For tests: while held, the writer takes no lines off the queue, as behind a disk that stalls.
void HoldLogWriter(bool hold);

}  // namespace vorad

#endif
