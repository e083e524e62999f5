// A Windows host that does to the library what hosts do that do not follow the rules: unloads it
// without Shutdown, unloads it with the log on, leaves a class of the library's name behind,
// floods the window's queue and stalls its loop before Shutdown, exits with the log on or while
// a search runs, and shuts the library down under a name lookup that completes afterwards.
//
//   unload_host DLL SCENARIO
//
// DLL is VORAD32.dll. The scenarios with a search run in a network namespace of their own.
// Exits 0 when all went as expected.
#include <windows.h>
#include <winsock.h>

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
  // Only VORAD32.dll has these.
  decltype(&SetOptions) set_options = nullptr;
  decltype(&AddSearchAddress) add_search_address = nullptr;
  decltype(&StartSearch) start_search = nullptr;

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
    set_options = Find<decltype(set_options)>("SetOptions");
    add_search_address = Find<decltype(add_search_address)>("AddSearchAddress");
    start_search = Find<decltype(start_search)>("StartSearch");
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

// ---- scenarios with a search: in a network namespace of their own

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

void VORAD_CALL IgnoreEcho(const void*, int32_t) {}

// Adds one target; true when the library took it.
bool AddTarget(Library& library, uint32_t address, uint32_t mask, uint32_t type) {
  unsigned char buffer[AD_SEARCH_ADDRESS_BUFFER_SIZE(1)];
  SearchAddressBuffer header = {1};
  SearchAddress entry = {address, mask, type};
  std::memcpy(buffer, &header, sizeof(header));
  std::memcpy(buffer + sizeof(header), &entry, sizeof(entry));
  return library.add_search_address(reinterpret_cast<const SearchAddressBuffer*>(buffer),
                                    IgnoreEcho) == 0;
}

struct Search {
  Library* library;
  int32_t resolve_names;
  uint16_t result = 0xFFFF;
};

HANDLE first_record = nullptr;
void VORAD_CALL OnRecord(const void*, int32_t) {
  SetEvent(first_record);
}

DWORD WINAPI RunSearch(void* argument) {
  Search* search = static_cast<Search*>(argument);
  SearchFlags flags = {0, 0};
  search->result = search->library->start_search(search->resolve_names, &flags, OnRecord);
  return 0;
}

constexpr int kExitDuringSearch = 7;

// The child: a search of a silent /24 runs on a thread of the host's, and main exits under it.
int ExitDuringSearchChild(Library& library) {
  if (!library.Load() || !library.start_search) return 1;
  first_record = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (library.startup() != 1) return 1;
  library.set_options(16, 1, 2000, 0);
  if (!AddTarget(library, Ip(127, 94, 0, 0), Ip(255, 255, 255, 0), AD_TYPE_SUBNET)) return 1;
  static Search search = {&library, 0};
  CreateThread(nullptr, 0, RunSearch, &search, 0, nullptr);
  if (WaitForSingleObject(first_record, 20000) != WAIT_OBJECT_0) return 1;
  Sleep(300);
  std::exit(kExitDuringSearch);
}

int ExitDuringSearch(Library& library) {
  for (int round = 0; round < 5; ++round) {
    DWORD code = 0;
    std::string output;
    Check(RunChild(std::string(library.name) + " child-exit-during-search", &code, &output),
          "the child ends");
    Check(code == kExitDuringSearch, "the child's exit code is the one it chose");
    Check(output.find("terminate called") == std::string::npos, "no terminate");
    if (code != kExitDuringSearch) {
      std::printf("round %d: exit code %lu, output:\n%s\n", round, code, output.c_str());
    }
  }
  return failures ? 1 : 0;
}

// A UDP socket of the host's own, bound to `address`:`port`, with a receive timeout.
SOCKET Bound(uint32_t address, uint16_t port) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in here = {};
  here.sin_family = AF_INET;
  here.sin_port = htons(port);
  here.sin_addr.s_addr = htonl(address);
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&here), sizeof(here)) != 0) {
    std::printf("FAILED: bind to port %u, error %d\n", port, WSAGetLastError());
    return INVALID_SOCKET;
  }
  DWORD timeout = 20000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
  return s;
}

// An address of the namespace's own network (see tests/system/netns-run). Not loopback: Wine binds
// a socket to the interface of its address, and a loopback answer would then leave from
// 127.0.0.1 whatever address the socket was bound to.
constexpr uint32_t kDevice = Ip(198, 51, 100, 5);

void PrintLog() {
  char directory[MAX_PATH] = {};
  GetWindowsDirectoryA(directory, sizeof(directory));
  const std::string path = std::string(1, directory[0]) + ":\\VorAD32.log";
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::printf("the library's log:\n");
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) {
      std::fwrite(buffer, 1, n, stdout);
    }
    std::fclose(file);
  }
}

// Answers the first probe that reaches the device's address.
DWORD WINAPI Device(void* socket_pointer) {
  SOCKET s = *static_cast<SOCKET*>(socket_pointer);
  char buffer[512];
  sockaddr_in from = {};
  int length = sizeof(from);
  if (recvfrom(s, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length) > 0) {
    sendto(s, "printer", 7, 0, reinterpret_cast<sockaddr*>(&from), length);
  }
  return 0;
}

// The namespace's name server: it holds the answer to the first query until told, then names
// the address "late.lab". A query ends at its 12-byte header and one question.
HANDLE query_seen = nullptr;
HANDLE may_answer = nullptr;
HANDLE answered = nullptr;

DWORD WINAPI NameServer(void* socket_pointer) {
  SOCKET s = *static_cast<SOCKET*>(socket_pointer);
  unsigned char query[512];
  sockaddr_in from = {};
  int length = sizeof(from);
  const int got = recvfrom(s, reinterpret_cast<char*>(query), sizeof(query), 0,
                           reinterpret_cast<sockaddr*>(&from), &length);
  if (got < 12) return 0;
  SetEvent(query_seen);
  if (WaitForSingleObject(may_answer, 20000) != WAIT_OBJECT_0) return 0;
  int end = 12;
  while (end < got && query[end] != 0) end += query[end] + 1;
  end += 1 + 4;  // the root label, the type and the class
  if (end > got) return 0;
  std::string answer(reinterpret_cast<char*>(query), end);
  answer[2] = '\x81';  // a response, recursion desired
  answer[3] = '\x80';  // recursion available, no error
  answer.replace(6, 6, std::string("\x00\x01\x00\x00\x00\x00", 6));  // one answer, nothing else
  const char record[] = "\xC0\x0C\x00\x0C\x00\x01\x00\x00\x00\x3C\x00\x0A\x04late\x03lab\x00";
  answer.append(record, sizeof(record) - 1);
  sendto(s, answer.data(), static_cast<int>(answer.size()), 0, reinterpret_cast<sockaddr*>(&from),
         length);
  SetEvent(answered);
  return 0;
}

// The library is shut down while the reverse lookup of a device's address waits for the name
// server; the server answers once the host has taken the freed memory for blocks of its own, and
// the system writes the late answer where the lookup's buffer was. A guard pattern in every
// block must survive.
int LateLookupAfterShutdown(Library& library) {
  WSADATA data;
  if (WSAStartup(0x0101, &data) != 0) return 1;
  SOCKET name_server = Bound(Ip(127, 0, 0, 1), 53);
  SOCKET device = Bound(kDevice, AD_PROBE_PORT);
  if (name_server == INVALID_SOCKET || device == INVALID_SOCKET) return 1;
  query_seen = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  may_answer = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  answered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  first_record = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE server = CreateThread(nullptr, 0, NameServer, &name_server, 0, nullptr);
  HANDLE answering = CreateThread(nullptr, 0, Device, &device, 0, nullptr);

  if (!library.Load() || !library.start_search) return 1;
  Check(library.startup() == 1, "Startup");
  Check(library.start_logging() == 1, "StartLogging");
  library.set_options(1, 1, 3000, 0);
  Check(AddTarget(library, kDevice, 0, AD_TYPE_HOST), "the device is a target");
  Search search = {&library, 1};
  HANDLE searcher = CreateThread(nullptr, 0, RunSearch, &search, 0, nullptr);
  const bool asked = WaitForSingleObject(query_seen, 15000) == WAIT_OBJECT_0;
  Check(asked, "the device's answer started a reverse lookup that reached the name server");
  Check(library.shutdown() == 1, "Shutdown under the lookup");
  if (!asked) PrintLog();
  Check(WaitForSingleObject(searcher, 30000) == WAIT_OBJECT_0, "the search ends");

  constexpr int kBlocks = 4096;
  constexpr std::size_t kBlockSize = 1024;
  constexpr unsigned char kGuard = 0xA5;
  static unsigned char* blocks[kBlocks];
  for (unsigned char*& block : blocks) {
    block = static_cast<unsigned char*>(std::malloc(kBlockSize));
    if (block) std::memset(block, kGuard, kBlockSize);
  }
  SetEvent(may_answer);
  Check(!asked || WaitForSingleObject(answered, 20000) == WAIT_OBJECT_0,
        "the name server answered after Shutdown");
  Sleep(2000);  // the system takes the answer and writes its entry
  int spoiled = 0;
  for (unsigned char* block : blocks) {
    if (!block) continue;
    for (std::size_t i = 0; i < kBlockSize; ++i) {
      if (block[i] != kGuard) {
        ++spoiled;
        break;
      }
    }
  }
  if (spoiled) std::printf("%d blocks were written into\n", spoiled);
  Check(spoiled == 0, "the late lookup wrote into no block of the host's");
  WaitForSingleObject(server, 1000);
  WaitForSingleObject(answering, 1000);
  closesocket(name_server);
  closesocket(device);
  library.Free();
  return failures ? 1 : 0;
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
  if (scenario == "exit-during-search") status = ExitDuringSearch(library);
  if (scenario == "child-exit-during-search") status = ExitDuringSearchChild(library);
  if (scenario == "late-lookup-after-shutdown") status = LateLookupAfterShutdown(library);
  if (status == 2) std::printf("unknown scenario %s\n", scenario.c_str());
  if (status == 0) std::printf("unload_host %s %s: as expected\n", argv[1], argv[2]);
  return status;
}
