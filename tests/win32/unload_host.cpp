// A Windows host that does to the library what hosts do that do not follow the rules: unloads it
// without Shutdown, unloads it with the log on, leaves a class of the library's name behind,
// floods the window's queue and stalls its loop before Shutdown, exits with the log on.
//
//   unload_host DLL SCENARIO
//
// DLL is VORAD32.dll, or the platform's stand-in that offers the same lifetime calls. Exits 0
// when all went as expected.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vorad32.h"

namespace {

constexpr char kWindowName[] = "VORADISC";

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    std::fflush(stdout);
    ++failures;
  }
}

template <typename Condition>
bool WaitUntil(Condition condition, DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  while (!condition()) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(10);
  }
  return true;
}

struct Library {
  const char* name = nullptr;
  HMODULE module = nullptr;
  decltype(&Startup) startup = nullptr;
  decltype(&Shutdown) shutdown = nullptr;
  decltype(&StartLogging) start_logging = nullptr;
  decltype(&StopLogging) stop_logging = nullptr;

  template <typename F>
  F Find(const char* function) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, function)));
  }
  bool Load() {
    module = LoadLibraryA(name);
    if (!module) {
      std::printf("FAILED: LoadLibrary %s, error %lu\n", name, GetLastError());
      return false;
    }
    startup = Find<decltype(startup)>("Startup");
    shutdown = Find<decltype(shutdown)>("Shutdown");
    start_logging = Find<decltype(start_logging)>("StartLogging");
    stop_logging = Find<decltype(stop_logging)>("StopLogging");
    return startup && shutdown && start_logging && stop_logging;
  }
  void Free() {
    FreeLibrary(module);
    module = nullptr;
  }
  bool Mapped() const { return GetModuleHandleA(name) != nullptr; }
};

HWND Window() {
  return FindWindowA(kWindowName, kWindowName);
}

// Once Shutdown has run and the library is freed, its threads end and the DLL goes away.
void CheckUnloadedInTheEnd(Library& library) {
  library.Free();
  Check(WaitUntil([&] { return !library.Mapped(); }, 30000),
        "the DLL is unloaded once its last thread has ended");
}

// The host frees the DLL without Shutdown; messages still reach the window, whose code must
// therefore still be mapped; a new load and Startup find the library running and stop it.
int UnloadWithoutShutdown(Library& library) {
  if (!library.Load()) return 1;
  Check(library.startup() == 1, "Startup");
  Check(Window() != nullptr, "the window exists");
  library.Free();
  Check(library.Mapped(), "the DLL stays mapped while its threads run");

  DWORD_PTR answer = 0;
  SendMessageTimeoutA(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>("Environment"),
                      SMTO_ABORTIFHUNG, 5000, &answer);
  HWND window = Window();
  Check(window != nullptr, "the window outlives the unload");
  Check(PostMessageA(window, WM_NULL, 0, 0), "a post to the window");
  Check(PostMessageA(window, WM_APP + 0x123, 7, 7), "a post of an unknown message");
  Check(SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer) != 0,
        "the window still answers");

  if (!library.Load()) return 1;
  Check(library.startup() == 1, "Startup after the reload");
  Check(library.shutdown() == 1, "Shutdown after the reload");
  Check(Window() == nullptr, "the window is gone");
  CheckUnloadedInTheEnd(library);
  return failures ? 1 : 0;
}

// The host frees the DLL with the log on: the log's writer keeps it mapped, and the reloaded
// library still has its log on, which it stops and starts again.
int UnloadWithTheLogOn(Library& library) {
  if (!library.Load()) return 1;
  Check(library.start_logging() == 1, "StartLogging");
  library.Free();
  Sleep(200);
  Check(library.Mapped(), "the log's writer keeps the DLL mapped");
  if (!library.Load()) return 1;
  Check(library.start_logging() == 0, "the log is still on after the reload");
  Check(library.stop_logging() == 1, "StopLogging");
  Check(library.start_logging() == 1, "StartLogging again");
  Check(library.stop_logging() == 1, "StopLogging again");
  CheckUnloadedInTheEnd(library);
  return failures ? 1 : 0;
}

int host_procedure_calls = 0;
LRESULT CALLBACK HostProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  ++host_procedure_calls;
  return DefWindowProcA(window, message, wparam, lparam);
}

// A class of the library's name under the DLL's own instance, as an earlier load that never
// unregistered it leaves behind: Startup replaces it, and Shutdown takes its own class back.
int ClassLeftBehind(Library& library) {
  if (!library.Load()) return 1;
  WNDCLASSA left = {};
  left.lpfnWndProc = HostProcedure;
  left.hInstance = library.module;
  left.lpszClassName = kWindowName;
  Check(RegisterClassA(&left) != 0, "the class is registered under the DLL's instance");
  Check(library.startup() == 1, "Startup with the class left behind");
  HWND window = Window();
  Check(window != nullptr, "the window exists");
  if (window) {
    Check(GetClassLongA(window, GCL_WNDPROC) != reinterpret_cast<DWORD>(&HostProcedure),
          "the window's class is the library's own");
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer);
  }
  Check(host_procedure_calls == 0, "the class left behind is never used");
  Check(library.shutdown() == 1, "Shutdown");
  WNDCLASSA found;
  Check(!GetClassInfoA(library.module, kWindowName, &found), "Shutdown unregisters the class");
  CheckUnloadedInTheEnd(library);
  return failures ? 1 : 0;
}

// The message loop is held inside GetMessage by a hook of the host's, its queue is flooded, and
// Shutdown is called: it must return while the loop is still held, and once the loop is let go
// the old window ends by itself and the library starts again.
constexpr UINT kStallMessage = WM_APP + 0x2FF;
HANDLE stalled = nullptr;
HANDLE release = nullptr;

LRESULT CALLBACK StallHook(int code, WPARAM wparam, LPARAM lparam) {
  const MSG* message = reinterpret_cast<const MSG*>(lparam);
  if (code == HC_ACTION && wparam == PM_REMOVE && message->message == kStallMessage) {
    SetEvent(stalled);
    WaitForSingleObject(release, 120000);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

DWORD WINAPI CallShutdown(void* library) {
  return static_cast<DWORD>(static_cast<Library*>(library)->shutdown());
}

int FullQueueAtShutdown(Library& library) {
  if (!library.Load()) return 1;
  Check(library.startup() == 1, "Startup");
  HWND window = Window();
  if (!window) return 1;
  stalled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, StallHook, nullptr,
                                 GetWindowThreadProcessId(window, nullptr));
  Check(hook != nullptr, "the hook on the message thread");
  Check(PostMessageA(window, kStallMessage, 0, 0), "the stalling post");
  Check(WaitForSingleObject(stalled, 10000) == WAIT_OBJECT_0, "the loop is held");
  // Windows refuses posts beyond 10,000 waiting; Wine takes them all.
  int posted = 0;
  while (posted < 12000 && PostMessageA(window, WM_APP + 0x124, posted, 0)) ++posted;
  Check(posted >= 9000, "the queue took the flood");

  HANDLE stopper = CreateThread(nullptr, 0, CallShutdown, &library, 0, nullptr);
  const bool returned = WaitForSingleObject(stopper, 60000) == WAIT_OBJECT_0;
  Check(returned, "Shutdown returns while the loop is held");
  SetEvent(release);
  if (!returned) WaitForSingleObject(stopper, 60000);
  CloseHandle(stopper);
  Check(WaitUntil([] { return Window() == nullptr; }, 60000),
        "the window left behind ends once its loop is let go");
  UnhookWindowsHookEx(hook);
  Check(library.startup() == 1, "Startup after the stalled stop");
  Check(library.shutdown() == 1, "Shutdown");
  CheckUnloadedInTheEnd(library);
  return failures ? 1 : 0;
}

// Runs this program again with `arguments`; its exit code and what it wrote.
bool RunChild(const std::string& arguments, DWORD* exit_code, std::string* output) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof(self));
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return false;
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = write;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  std::string command = "\"" + std::string(self) + "\" " + arguments;
  PROCESS_INFORMATION process = {};
  const bool started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  CloseHandle(write);
  if (!started) {
    CloseHandle(read);
    return false;
  }
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read, buffer, sizeof(buffer), &got, nullptr) && got > 0)
    output->append(buffer, got);
  CloseHandle(read);
  const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
  GetExitCodeProcess(process.hProcess, exit_code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return ended;
}

constexpr int kChildExitCode = 5;

// The child: the library started, the log on, and the process ends from main without Shutdown.
int ExitWithTheLogOnChild(Library& library) {
  if (!library.Load()) return 1;
  if (library.startup() != 1 || library.start_logging() != 1) return 1;
  std::exit(kChildExitCode);
}

int ExitWithTheLogOn(Library& library) {
  for (int round = 0; round < 5; ++round) {
    DWORD code = 0;
    std::string output;
    Check(RunChild(std::string(library.name) + " child-exit-with-log", &code, &output),
          "the child ends");
    Check(code == kChildExitCode, "the child's exit code is its own");
    Check(output.find("terminate called") == std::string::npos, "no terminate");
    if (code != kChildExitCode)
      std::printf("round %d: exit code %lu, output:\n%s\n", round, code, output.c_str());
  }
  return failures ? 1 : 0;
}

// A fault on any thread ends the process at once with a line that says so, instead of a
// debugger that waits for nobody.
LONG WINAPI ReportFault(EXCEPTION_POINTERS* fault) {
  std::printf("FAILED: exception %08lx at %p on thread %lu\n",
              fault->ExceptionRecord->ExceptionCode, fault->ExceptionRecord->ExceptionAddress,
              GetCurrentThreadId());
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
  SetUnhandledExceptionFilter(ReportFault);
  if (argc != 3) {
    std::printf("usage: unload_host DLL SCENARIO\n");
    return 2;
  }
  Library library;
  library.name = argv[1];
  const std::string scenario = argv[2];
  int status = 2;
  if (scenario == "unload-without-shutdown") status = UnloadWithoutShutdown(library);
  if (scenario == "unload-with-log") status = UnloadWithTheLogOn(library);
  if (scenario == "class-left-behind") status = ClassLeftBehind(library);
  if (scenario == "full-queue-at-shutdown") status = FullQueueAtShutdown(library);
  if (scenario == "exit-with-log") status = ExitWithTheLogOn(library);
  if (scenario == "child-exit-with-log") status = ExitWithTheLogOnChild(library);
  if (status == 2) std::printf("unknown scenario %s\n", scenario.c_str());
  if (status == 0) std::printf("unload_host %s %s: as expected\n", argv[1], argv[2]);
  return status;
}
