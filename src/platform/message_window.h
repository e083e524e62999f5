// The message window: one thread that runs the window procedure for every message, one at a time,
// in the order in which the messages arrive.
#ifndef VORAD_PLATFORM_MESSAGE_WINDOW_H
#define VORAD_PLATFORM_MESSAGE_WINDOW_H

#include <cstdint>

namespace vorad::platform {

using WindowProcedure = intptr_t (*)(uint32_t message, uintptr_t wparam, intptr_t lparam);

enum class WindowFailure { kRegisterClass, kCreateWindow };
// Called on the message thread when the window cannot be made, with the system's error number.
using WindowFailureReporter = void (*)(WindowFailure failure, uint32_t error);

// The message thread's exit code after a failed window, and after its loop was told to quit.
constexpr uint32_t kMessageThreadFailed = 0xFFFFFFFFu;
constexpr uint32_t kMessageThreadQuit = 0;

// Starts the message thread and waits until its window exists or could not be made. Returns
// false when there is no window; no thread is left running then.
bool StartMessageWindow(WindowProcedure procedure, WindowFailureReporter report);

// Tells the message loop to quit and waits until the thread has ended. Does nothing when no
// window runs.
void StopMessageWindow();

bool MessageWindowExists();

// The exit code of the message thread that ended last, kMessageThreadQuit before any.
uint32_t LastMessageThreadExitCode();

// Queues a message behind those already waiting. False when no window exists.
bool PostWindowMessage(uint32_t message, uintptr_t wparam, intptr_t lparam);

// Runs the window procedure on the message thread and returns its result once it has returned;
// called on the message thread itself it runs the procedure at once. 0 when no window exists.
intptr_t SendWindowMessage(uint32_t message, uintptr_t wparam, intptr_t lparam);

// The system's default processing of a message, for the message being handled on the message
// thread; its result becomes the window procedure's result.
intptr_t DefaultWindowProcedure(uint32_t message, uintptr_t wparam, intptr_t lparam);

}  // namespace vorad::platform

#endif
