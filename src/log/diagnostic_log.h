// The diagnostic log: lines are built and queued by any thread and written by one writer thread.
// The queue is bounded (10,000 lines or 4 MB): lines beyond it are dropped and counted, and the
// count is written as a line of its own once there is room again. The file is bounded too (see
// LogFileBound).
#ifndef VORAD_LOG_DIAGNOSTIC_LOG_H
#define VORAD_LOG_DIAGNOSTIC_LOG_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vorad {

// Queues the line "HH:MM:SS: " followed by the pieces, joined with nothing between them, and
// "\r\n". While the log is off it tests one flag and does nothing else.
// Pieces may hold any bytes (a device's answer, a name): each byte below 0x20, 0x7F, the
// backslash and the C1 controls 0x80 to 0x9F, raw or in their UTF-8 form (0xC2 and one of them,
// across pieces too), are written as "\r", "\n", "\t", "\\" or "\xHH" (lower-case hex), so a
// line is always one line of the library's, drives no terminal that shows it, and its text reads
// back to the exact bytes given. Other bytes are written as they are.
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

// The bound of the log file's size for a setting's text: a decimal number of bytes, at least
// 4096; 64 MB (67108864) when the text is empty or not a number from 1 up. The file holds the
// lines that fit below the bound beside one last line, "Log cut at B bytes: N lines left out.",
// written when the first line does not fit. Later lines are only counted, and StopLog brings N
// up to date in place, so the file never grows past the bound.
uint64_t LogFileBound(std::string_view setting);

// The work of the exported StartLogging and StopLogging. StartLogging reads the bound from
// platform::LogSizeSetting() each time it empties the file.
bool StartLog();
void StopLog();

// For tests: while held, the writer takes no lines off the queue, as behind a disk that stalls.
void HoldLogWriter(bool hold);

}  // namespace vorad

#endif
