#include "platform/host_lookup.h"

#include <winsock.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "platform/fault_injection.h"
#include "platform/host_entry.h"
#include "platform/message_window.h"
#include "platform/thread.h"
#include "platform/win32/internal.h"

namespace vorad::platform {

namespace win32 {

void ClearHostEntryName(LookupBuffer& buffer) {
  std::memset(buffer.bytes + offsetof(hostent, h_name), 0, sizeof(hostent::h_name));
}

// The system writes the entry at the start of the buffer and its texts behind it; a name
// pointer that leads anywhere else is not followed.
std::optional<std::string_view> HostEntryName(const LookupBuffer& buffer) {
  return ReadEntryName(buffer.bytes, sizeof(buffer.bytes), offsetof(hostent, h_name));
}

}  // namespace win32

namespace {

using win32::LookupBuffer;

// The system runs a lookup in code of the socket library, which the library's module keeps
// loaded, and writes its entry into a buffer of ours. So every lookup is addressed to a window
// of its own, on a thread of ours that holds the module (platform/thread.h): that thread takes
// each completion, reads the name out of the buffer, frees the buffer and hands the completion
// on to the message window. Once the library has stopped, the thread waits for the lookups still
// running and then ends, and the module can go; past kAbandonedWaitMs the module stays loaded
// for good and the buffers of lookups that never ended are never freed.
constexpr UINT kAbandonedWaitMs = 120000;
// Lookups in flight at once, counting cancelled ones whose completion has not come.
constexpr std::size_t kMaxInFlight = 4096;
constexpr std::size_t kThreadStack = 64 * 1024;
constexpr UINT kLookupDone = WM_APP + 1;
constexpr UINT kAbandoned = WM_APP + 2;
constexpr UINT_PTR kDeadline = 1;

struct InFlight {
  std::unique_ptr<LookupBuffer> buffer;
  uint32_t message = 0;  // the completion's message at the message window
  bool cancelled = false;
};

constexpr char kClassName[] = "VORAD32 lookups";

LRESULT CALLBACK LookupWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

class Lookups {
 public:
  LookupTask Start(bool reverse, uint32_t net_address, const char* name, uint32_t message) {
    if (FaultInjected(FaultKind::kLookup)) return 0;
    if (!win32::MessageWindowHandle()) return 0;
    std::unique_ptr<LookupBuffer> buffer(new (std::nothrow) LookupBuffer);
    if (!buffer) return 0;
    win32::ClearHostEntryName(*buffer);
    // The entry's room is had before the lookup starts, so that a started lookup always has one.
    std::map<LookupTask, InFlight> room;
    try {
      room.emplace(0, InFlight{});
    } catch (...) {
      return 0;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (in_flight_.size() >= kMaxInFlight) return 0;
    HWND window = Window(lock);
    if (!window) return 0;
    abandoned_ = false;
    char* bytes = reinterpret_cast<char*>(buffer->bytes);
    const HANDLE handle =
        reverse ? WSAAsyncGetHostByAddr(window, kLookupDone,
                                        reinterpret_cast<const char*>(&net_address), 4, AF_INET,
                                        bytes, win32::kLookupBufferSize)
                : WSAAsyncGetHostByName(window, kLookupDone, name, bytes, win32::kLookupBufferSize);
    const LookupTask task = reinterpret_cast<LookupTask>(handle);
    if (!task) return 0;
    auto node = room.extract(room.begin());
    node.key() = task;
    node.mapped().buffer = std::move(buffer);
    node.mapped().message = message;
    auto placed = in_flight_.insert(std::move(node));
    if (!placed.inserted) {
      // The system gave out again the handle of a lookup whose completion never came: that
      // buffer is never freed, since the system may still write into it.
      static_cast<void>(placed.position->second.buffer.release());
      placed.position->second = std::move(placed.node.mapped());
    }
    return task;
  }

  std::optional<std::string> Take(LookupTask task) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = finished_.find(task);
    if (it == finished_.end()) return std::nullopt;
    std::optional<std::string> name = std::move(it->second);
    finished_.erase(it);
    return name;
  }

  // The system is not asked to cancel: a cancel that works posts no completion, and the buffer
  // could then never be freed, since whether the system still writes into it is not promised.
  // The lookup runs to its end and its completion frees the buffer, with no name for anyone.
  void Cancel(LookupTask task) {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.erase(task);
    auto it = in_flight_.find(task);
    if (it != in_flight_.end()) it->second.cancelled = true;
  }

  void Abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    finished_.clear();
    for (auto& entry : in_flight_) entry.second.cancelled = true;
    if (window_) PostMessageA(window_, kAbandoned, 0, 0);
  }

  // ---- on the lookup thread

  // The system's completion: the buffer holds what the lookup found.
  void Complete(LookupTask task, LPARAM lparam) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = in_flight_.find(task);
    if (it == in_flight_.end()) return;
    const InFlight entry = std::move(it->second);
    in_flight_.erase(it);
    if (!entry.cancelled) {
      // Without room for the name the completion still goes on, and the lookup found none.
      try {
        const std::optional<std::string_view> found = win32::HostEntryName(*entry.buffer);
        finished_[task] = found ? std::optional<std::string>(*found) : std::nullopt;
      } catch (...) {
        finished_.erase(task);
      }
      lock.unlock();
      const bool posted = PostWindowMessage(entry.message, task, lparam);
      lock.lock();
      if (!posted) finished_.erase(task);
    }
    if (abandoned_ && in_flight_.empty()) EndRun();
  }

  void OnAbandoned(HWND window) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!abandoned_) return;
    if (in_flight_.empty()) {
      EndRun();
    } else {
      SetTimer(window, kDeadline, kAbandonedWaitMs, nullptr);
    }
  }

  void OnDeadline(HWND window) {
    KillTimer(window, kDeadline);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!abandoned_) return;
    if (!in_flight_.empty()) {
      HMODULE module = nullptr;
      // Without the pin the thread stays, and its reference keeps the module instead.
      if (!GetModuleHandleExW(
              GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
              reinterpret_cast<LPCWSTR>(&LookupWindowProcedure), &module)) {
        return;
      }
      for (auto& entry : in_flight_) static_cast<void>(entry.second.buffer.release());
      in_flight_.clear();
    }
    EndRun();
  }

  // Never destroyed: the lookup thread may still use it while the process ends.
  static Lookups& Instance() {
    static Lookups* lookups = new Lookups;
    return *lookups;
  }

 private:
  // The lookup window, started with its thread when none runs. A thread that is ending takes
  // its class away first, which waits for nothing.
  HWND Window(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return !starting_ && !ending_; });
    if (window_) return window_;
    Thread thread;
    starting_ = true;
    if (thread.Start([this] { Run(); }, kThreadStack).ok()) {
      thread.Detach();
      changed_.wait(lock, [this] { return !starting_; });
    } else {
      starting_ = false;
      changed_.notify_all();
    }
    return window_;
  }

  // A message-only window of a class of ours, which goes with it, so that nothing is left to
  // point into this image.
  void Run() {
    HINSTANCE module = win32::ModuleHandle();
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = LookupWindowProcedure;
    window_class.hInstance = module;
    window_class.lpszClassName = kClassName;
    // Under this module the class can only be one that an earlier load left behind: replaced.
    const bool registered = RegisterClassA(&window_class) ||
                            (GetLastError() == ERROR_CLASS_ALREADY_EXISTS &&
                             UnregisterClassA(kClassName, module) && RegisterClassA(&window_class));
    HWND window = registered ? CreateWindowExA(0, kClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                               nullptr, module, nullptr)
                             : nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      window_ = window;
      starting_ = false;
      changed_.notify_all();
    }
    if (window) {
      MSG message;
      while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
      DestroyWindow(window);
    }
    if (registered) UnregisterClassA(kClassName, module);
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = false;
    changed_.notify_all();
  }

  // With the lock held, on the lookup thread: no new lookup is addressed to this window, and its
  // loop ends.
  void EndRun() {
    window_ = nullptr;
    ending_ = true;
    PostQuitMessage(0);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  HWND window_ = nullptr;
  bool starting_ = false;
  bool ending_ = false;
  bool abandoned_ = false;  // the library stopped: the thread ends once nothing is in flight
  std::map<LookupTask, InFlight> in_flight_;
  std::map<LookupTask, std::optional<std::string>> finished_;  // completions handed on
};

LRESULT CALLBACK LookupWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  try {
    switch (message) {
      case kLookupDone:
        Lookups::Instance().Complete(static_cast<LookupTask>(wparam), lparam);
        return 0;
      case kAbandoned:
        Lookups::Instance().OnAbandoned(window);
        return 0;
      case WM_TIMER:
        if (wparam == kDeadline) Lookups::Instance().OnDeadline(window);
        return 0;
      default:
        break;
    }
  } catch (...) {
    // A lock that cannot be taken loses this message, never the loop.
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace

// No exception leaves these: a lookup without memory is one that cannot be started.
LookupTask StartReverseLookup(uint32_t net_address, uint32_t message) {
  try {
    return Lookups::Instance().Start(true, net_address, nullptr, message);
  } catch (...) {
    return 0;
  }
}

LookupTask StartForwardLookup(const char* name, uint32_t message) {
  if (!name) return 0;
  try {
    return Lookups::Instance().Start(false, 0, name, message);
  } catch (...) {
    return 0;
  }
}

std::optional<std::string> TakeLookupName(LookupTask task) noexcept {
  try {
    return Lookups::Instance().Take(task);
  } catch (...) {
    return std::nullopt;
  }
}

void CancelLookup(LookupTask task) {
  try {
    Lookups::Instance().Cancel(task);
  } catch (...) {
    // The lookup runs on; its completion finds no entry of the search's.
  }
}

void AbandonLookups() {
  try {
    Lookups::Instance().Abandon();
  } catch (...) {
    // Only the lock can fail here: the lookups then run on as if the library were started.
  }
}

}  // namespace vorad::platform
