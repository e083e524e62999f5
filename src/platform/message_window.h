// The message window: one thread that runs the message procedure for every message, one at a
// time, in the order in which the messages arrive.
#ifndef VORAD_PLATFORM_MESSAGE_WINDOW_H
#define VORAD_PLATFORM_MESSAGE_WINDOW_H

#include <cstdint>

namespace vorad::platform {

// Runs on the message thread for each message, with the context given at the start.
using MessageProcedure = intptr_t (*)(void* context, uint32_t message, uintptr_t wparam,
                                      intptr_t lparam);

enum class WindowFailure { kRegisterClass, kCreateWindow };
// Called on the message thread when the window cannot be made, with the system's error number.
using WindowFailureReporter = void (*)(WindowFailure failure, uint32_t error);

// The message thread's exit code after a failed window, and after its loop was told to quit.
constexpr uint32_t kMessageThreadFailed = 0xFFFFFFFFu;
constexpr uint32_t kMessageThreadQuit = 0;

// Starts the message thread and waits until its window exists or could not be made. Returns
// false when there is no window; no thread is left running then.
bool StartMessageWindow(MessageProcedure procedure, void* context, WindowFailureReporter report);

// Tells the message loop to quit and waits at most `timeout_ms` for its thread to end. True when
// it ended (or none ran); false when it did not end in time: it is then left to end by itself,
// and its context must stay alive.
bool StopMessageWindow(uint32_t timeout_ms);

bool MessageWindowExists();

// The exit code of the message thread that ended last, kMessageThreadQuit before any.
uint32_t LastMessageThreadExitCode();

// Queues a message behind those already waiting. False when no window exists or the queue
// cannot take it.
bool PostWindowMessage(uint32_t message, uintptr_t wparam, intptr_t lparam);

// Runs the procedure on the message thread and waits until it has returned; on the message
// thread itself it runs the procedure at once. True with the procedure's result in *result;
// false when the message was never handled: no window exists, or the loop ended before it.
bool SendWindowMessage(uint32_t message, uintptr_t wparam, intptr_t lparam, intptr_t* result);

// The system's default processing of a message, for the message being handled on the message
// thread; its result becomes the procedure's result.
intptr_t DefaultWindowProcedure(uint32_t message, uintptr_t wparam, intptr_t lparam);

}  // namespace vorad::platform

#endif
