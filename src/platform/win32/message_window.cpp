#include "platform/message_window.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/system.h"
#include "platform/thread.h"
#include "platform/win32/internal.h"

namespace vorad::platform {

namespace {

constexpr char kWindowName[] = "VORADISC";

// The library's own messages to its window, registered by name so that no other program's
// message can be taken for one; wparam carries a value of this process's own as well.
struct PrivateMessages {
  UINT send;
  UINT quit;
  WPARAM cookie;
};

const PrivateMessages& Private() {
  static const PrivateMessages messages = [] {
    PrivateMessages m;
    m.send = RegisterWindowMessageA("VORAD32 synchronous send");
    m.quit = RegisterWindowMessageA("VORAD32 quit");
    // Registration only fails when the system's atom table is full; the top of the application
    // range then serves.
    if (!m.send) m.send = WM_APP + 0x3FF0;
    if (!m.quit) m.quit = WM_APP + 0x3FF1;
    m.cookie = static_cast<WPARAM>(GetCurrentProcessId()) * 2654435761u ^ GetTickCount() ^
               reinterpret_cast<WPARAM>(&m) ^ 0x564F5241u;
    return m;
  }();
  return messages;
}

// What a synchronous send hands to the message thread: the window procedure fills in the result
// and marks it handled. A send whose window goes before that sees it unhandled.
struct SendRecord {
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
  intptr_t result;
  bool handled;
};

// One run of the message thread, from its start to its end. A run that a bounded stop left
// behind keeps its own state to the end, apart from any later run.
struct Run {
  MessageProcedure procedure = nullptr;
  void* context = nullptr;
  WindowFailureReporter report = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  int state = 0;  // 1 once the window exists, -1 when it could not be made
  HWND window = nullptr;
  DWORD thread_id = 0;
  std::atomic<uint32_t> exit_code{kMessageThreadQuit};

  // No exception of a handler ends the loop: the message is lost, the loop goes on.
  intptr_t Call(uint32_t message, uintptr_t wparam, intptr_t lparam) {
    try {
      return procedure(context, message, wparam, lparam);
    } catch (...) {
      return 0;
    }
  }

  void Tell(int value) {
    std::lock_guard<std::mutex> lock(mutex);
    state = value;
    changed.notify_all();
  }
};

// The window of the current run; null while none exists.
std::atomic<HWND> g_window{nullptr};
std::atomic<uint32_t> g_exit_code{kMessageThreadQuit};
// The window whose message the procedure handles on this thread.
thread_local HWND t_handling = nullptr;

// Starts and stops come one at a time. Never destroyed: a run that outlives the host's use of
// the library, or a stop at process exit, never meets a destroyed lock.
struct Control {
  std::mutex mutex;
  Thread thread;
  std::shared_ptr<Run> run;
};

Control& TheControl() {
  static Control* control = new Control;
  return *control;
}

LRESULT CALLBACK WindowEntry(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
    SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  Run* run = reinterpret_cast<Run*>(GetWindowLongPtrA(window, 0));
  if (!run) return DefWindowProcA(window, message, wparam, lparam);
  const PrivateMessages& own = Private();
  if (message == own.send && wparam == own.cookie) {
    auto* record = reinterpret_cast<SendRecord*>(lparam);
    HWND outer = t_handling;
    t_handling = window;
    record->result = run->Call(record->message, record->wparam, record->lparam);
    t_handling = outer;
    record->handled = true;
    return 0;
  }
  if (message == own.quit && wparam == own.cookie) {
    PostQuitMessage(0);
    return 0;
  }
  // Any process may post a top-level window WM_CLOSE; this one goes with Shutdown alone.
  if (message == WM_CLOSE) return 0;
  HWND outer = t_handling;
  t_handling = window;
  LRESULT result = run->Call(message, wparam, lparam);
  t_handling = outer;
  if (message == WM_NCDESTROY) SetWindowLongPtrA(window, 0, 0);
  return result;
}

void Fail(Run& run, WindowFailure failure, DWORD error) {
  if (run.report) run.report(failure, static_cast<uint32_t>(error));
  run.exit_code = kMessageThreadFailed;
  run.Tell(-1);
}

void MessageThread(Run& run) {
  HINSTANCE module = win32::ModuleHandle();
  WNDCLASSA window_class = {};
  window_class.style = CS_NOCLOSE;
  window_class.lpfnWndProc = WindowEntry;
  window_class.cbWndExtra = sizeof(LONG_PTR);
  window_class.hInstance = module;
  window_class.lpszClassName = kWindowName;
  if (!RegisterClassA(&window_class)) {
    const DWORD error = GetLastError();
    // Under this module the class can only be one that an earlier load of the library left
    // behind, whose procedure may lie in an image that is gone: it is replaced, never used.
    if (error != ERROR_CLASS_ALREADY_EXISTS || !UnregisterClassA(kWindowName, module) ||
        !RegisterClassA(&window_class)) {
      Fail(run, WindowFailure::kRegisterClass, error);
      return;
    }
  }
  HWND window =
      CreateWindowExA(0, kWindowName, kWindowName, WS_DISABLED, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, GetDesktopWindow(), nullptr, module, &run);
  if (!window) {
    const DWORD error = GetLastError();
    UnregisterClassA(kWindowName, module);
    Fail(run, WindowFailure::kCreateWindow, error);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    run.window = window;
    run.thread_id = GetCurrentThreadId();
  }
  run.Tell(1);

  MSG message;
  for (;;) {
    const BOOL got = GetMessageA(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    DispatchMessageA(&message);
  }
  DestroyWindow(window);
  // From here on nothing new is addressed to this window, unless a later run owns the name. A
  // send that reached the window after the loop ended is released unhandled as the thread ends.
  HWND expected = window;
  g_window.compare_exchange_strong(expected, nullptr);
  // The class goes with its window, so that nothing is left to point into this image.
  UnregisterClassA(kWindowName, module);
  run.exit_code = kMessageThreadQuit;
}

// Leaves the current run to end by itself; its thread keeps its state and the module alive.
void Abandon(Control& control) {
  g_window = nullptr;
  control.thread.Detach();
  control.run.reset();
}

}  // namespace

bool StartMessageWindow(MessageProcedure procedure, void* context, WindowFailureReporter report) {
  Control& control = TheControl();
  std::lock_guard<std::mutex> lock(control.mutex);
  if (control.run && g_window.load()) return true;
  // A run that ended by itself is joined; one that a bounded stop left is never waited on.
  if (control.thread.Joinable()) {
    if (control.thread.JoinFor(0) && control.run) g_exit_code = control.run->exit_code.load();
    control.thread.Detach();
  }
  control.run.reset();

  std::shared_ptr<Run> run;
  try {
    run = std::make_shared<Run>();
  } catch (...) {
    return false;
  }
  run->procedure = procedure;
  run->context = context;
  run->report = report;
  Private();
  try {
    if (!control.thread.Start([run] { MessageThread(*run); }).ok()) return false;
  } catch (...) {
    return false;
  }
  std::unique_lock<std::mutex> wait(run->mutex);
  run->changed.wait(wait, [&] { return run->state != 0; });
  const bool ok = run->state > 0;
  wait.unlock();
  if (!ok) {
    control.thread.Join();
    g_exit_code = run->exit_code.load();
    return false;
  }
  control.run = run;
  g_window = run->window;
  return true;
}

bool StopMessageWindow(uint32_t timeout_ms) {
  Control& control = TheControl();
  std::lock_guard<std::mutex> lock(control.mutex);
  if (!control.thread.Joinable()) return true;
  std::shared_ptr<Run> run = control.run;
  // At the process's end the thread may be gone already, and from its own thread it cannot be
  // waited on: it is told to quit and left.
  if (!run || ProcessExiting() || run->thread_id == GetCurrentThreadId()) {
    if (run && !ProcessExiting()) PostMessageA(run->window, Private().quit, Private().cookie, 0);
    Abandon(control);
    return false;
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // A full queue refuses the post until the loop has taken some messages off it.
  while (!PostMessageA(run->window, Private().quit, Private().cookie, 0) && IsWindow(run->window)) {
    if (Clock::now() >= deadline) {
      Abandon(control);
      return false;
    }
    Sleep(2);
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (!control.thread.JoinFor(left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0)) {
    Abandon(control);
    return false;
  }
  g_window = nullptr;
  g_exit_code = run->exit_code.load();
  control.run.reset();
  return true;
}

bool MessageWindowExists() {
  return g_window.load() != nullptr;
}

namespace win32 {
HWND MessageWindowHandle() {
  return g_window.load();
}
}  // namespace win32

uint32_t LastMessageThreadExitCode() {
  return g_exit_code.load();
}

bool PostWindowMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  HWND window = g_window.load();
  return window && PostMessageA(window, message, wparam, lparam);
}

// Sent from the message thread itself, the message goes to the procedure at once.
bool SendWindowMessage(uint32_t message, uintptr_t wparam, intptr_t lparam, intptr_t* result) {
  HWND window = g_window.load();
  if (!window) return false;
  SendRecord record = {message, wparam, lparam, 0, false};
  SendMessageA(window, Private().send, Private().cookie, reinterpret_cast<LPARAM>(&record));
  if (record.handled && result) *result = record.result;
  return record.handled;
}

intptr_t DefaultWindowProcedure(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return DefWindowProcA(t_handling, message, wparam, lparam);
}

}  // namespace vorad::platform
