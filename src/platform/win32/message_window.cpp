#include "platform/message_window.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win32/internal.h"

namespace vorad::platform {
namespace win32 {
namespace {
HINSTANCE g_module = nullptr;
}  // namespace

HINSTANCE ModuleHandle() {
  return g_module ? g_module : GetModuleHandleA(nullptr);
}
void RecordModuleHandle(HINSTANCE module) {
  g_module = module;
}
}  // namespace win32

namespace {

constexpr char kWindowName[] = "VORADISC";

std::atomic<HWND> g_window{nullptr};
std::atomic<uint32_t> g_exit_code{kMessageThreadQuit};
// A message thread still running when the library is unloaded is left alone, never joined
// under the loader's lock.
struct MessageThreadHolder {
  std::thread thread;
  ~MessageThreadHolder() {
    if (thread.joinable()) thread.detach();
  }
} g_holder;
std::thread& g_thread = g_holder.thread;
WindowProcedure g_procedure = nullptr;
WindowFailureReporter g_report = nullptr;

// The window whose message is being handled; every message of the thread is for that one window.
thread_local HWND t_current = nullptr;

LRESULT CALLBACK WindowEntry(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND outer = t_current;
  t_current = window;
  LRESULT result = g_procedure(message, wparam, lparam);
  t_current = outer;
  return result;
}

void Fail(WindowFailure failure) {
  uint32_t error = static_cast<uint32_t>(GetLastError());
  if (g_report) g_report(failure, error);
  g_exit_code = kMessageThreadFailed;
}

// Runs on the message thread. `created` is told once whether the window exists.
void MessageThread(std::mutex* mutex, std::condition_variable* ready, int* state) {
  auto tell = [&](int value) {
    std::lock_guard<std::mutex> lock(*mutex);
    *state = value;
    ready->notify_all();
  };
  HINSTANCE module = win32::ModuleHandle();
  WNDCLASSA window_class = {};
  window_class.style = CS_NOCLOSE;
  window_class.lpfnWndProc = WindowEntry;
  window_class.hInstance = module;
  window_class.lpszClassName = kWindowName;
  if (!RegisterClassA(&window_class)) {
    Fail(WindowFailure::kRegisterClass);
    tell(-1);
    return;
  }
  HWND window =
      CreateWindowExA(0, kWindowName, kWindowName, WS_DISABLED, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, GetDesktopWindow(), nullptr, module, nullptr);
  if (!window) {
    Fail(WindowFailure::kCreateWindow);
    UnregisterClassA(kWindowName, module);
    tell(-1);
    return;
  }
  g_window = window;
  tell(1);

  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) != 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  g_window = nullptr;
  DestroyWindow(window);
  // The class goes with the window, so that a later start registers it again.
  UnregisterClassA(kWindowName, module);
  g_exit_code = kMessageThreadQuit;
}

}  // namespace

bool StartMessageWindow(WindowProcedure procedure, WindowFailureReporter report) {
  if (g_thread.joinable()) return g_window != nullptr;
  g_procedure = procedure;
  g_report = report;
  std::mutex mutex;
  std::condition_variable ready;
  int state = 0;
  try {
    g_thread = std::thread(MessageThread, &mutex, &ready, &state);
  } catch (...) {
    return false;
  }
  std::unique_lock<std::mutex> lock(mutex);
  ready.wait(lock, [&] { return state != 0; });
  lock.unlock();
  if (state < 0) {
    g_thread.join();
    return false;
  }
  return true;
}

void StopMessageWindow() {
  if (!g_thread.joinable()) return;
  HWND window = g_window;
  if (window) PostMessageA(window, WM_QUIT, 0, 0);
  g_thread.join();
}

bool MessageWindowExists() {
  return g_window != nullptr;
}

namespace win32 {
HWND MessageWindowHandle() {
  return g_window;
}
}  // namespace win32

uint32_t LastMessageThreadExitCode() {
  return g_exit_code;
}

bool PostWindowMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  HWND window = g_window;
  return window && PostMessageA(window, message, wparam, lparam);
}

intptr_t SendWindowMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  HWND window = g_window;
  return window ? SendMessageA(window, message, wparam, lparam) : 0;
}

intptr_t DefaultWindowProcedure(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return DefWindowProcA(t_current, message, wparam, lparam);
}

}  // namespace vorad::platform
