// A host that loads the library at run time, shuts it down while name lookups of its search are
// still waiting for the name server, unloads it, and lives on past the lookups' late ends:
//   lookup_unload_host LIBRARY TARGET...
// LIBRARY is the path of libvorad32.so, or VORAD32.dll; TARGETs as for search_host. It talks on
// its standard streams, one line each, bounded waits throughout:
//   reads "shutdown"   (the lookups reached the name server): Shutdown, waits for the search,
//                      unloads the library
//   reads "answered"   (the name server has sent its late answers): lives on for a while, then
//                      reports whether the library's image is gone
// and prints "shutdown N", "search R", "unloaded", "mapped after the lookups: yes|no", "done".
// It imports neither the library nor the socket library itself, so that the unload takes away
// whatever only the library had loaded.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_targets.h"
#include "vorad32.h"

namespace {

using Clock = std::chrono::steady_clock;

// The lines of standard input, read on a thread of their own so that every wait for one is
// bounded.
class Commands {
 public:
  Commands() {
    std::thread([this] {
      for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        changed_.notify_all();
      }
    }).detach();
  }
  bool Await(const std::string& command, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = Clock::now() + limit;
    for (;;) {
      while (!lines_.empty()) {
        const std::string line = lines_.front();
        lines_.pop_front();
        if (line == command) return true;
      }
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return false;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
};

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

#ifdef _WIN32
using Module = HMODULE;
Module Load(const char* path) {
  return LoadLibraryA(path);
}
void* Find(Module module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}
void Unload(Module module) {
  FreeLibrary(module);
}
bool Mapped(const char* path) {
  return GetModuleHandleA(path) != nullptr;
}
// A fault on any thread ends the process at once with a line that says so, instead of a
// debugger that waits for nobody.
LONG WINAPI ReportFault(EXCEPTION_POINTERS* fault) {
  std::printf("fault %08lx at %p\n", fault->ExceptionRecord->ExceptionCode,
              fault->ExceptionRecord->ExceptionAddress);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}
void WatchFaults() {
  SetUnhandledExceptionFilter(ReportFault);
}
#else
using Module = void*;
Module Load(const char* path) {
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
void* Find(Module module, const char* name) {
  return dlsym(module, name);
}
void Unload(Module module) {
  dlclose(module);
}
bool Mapped(const char* path) {
  void* module = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (module) dlclose(module);
  return module != nullptr;
}
// A fault ends the process with its signal, which the test sees.
void WatchFaults() {}
#endif

void VORAD_CALL IgnoreEcho(const void*, int32_t) {}
void VORAD_CALL IgnoreRecord(const void*, int32_t) {}

int Fail(const std::string& message) {
  std::fprintf(stderr, "lookup_unload_host: %s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: lookup_unload_host LIBRARY TARGET...");
  const char* path = argv[1];
  std::vector<SearchAddress> targets;
  for (int i = 2; i < argc; ++i) {
    SearchAddress target;
    const std::string wrong = host_targets::ParseTarget(argv[i], &target);
    if (!wrong.empty()) return Fail(wrong);
    targets.push_back(target);
  }
  WatchFaults();
  Commands commands;

  Module module = Load(path);
  if (!module) return Fail(std::string("cannot load ") + path);
  auto startup = reinterpret_cast<decltype(&Startup)>(Find(module, "Startup"));
  auto shutdown = reinterpret_cast<decltype(&Shutdown)>(Find(module, "Shutdown"));
  auto set_options = reinterpret_cast<decltype(&SetOptions)>(Find(module, "SetOptions"));
  auto add = reinterpret_cast<decltype(&AddSearchAddress)>(Find(module, "AddSearchAddress"));
  auto start_search = reinterpret_cast<decltype(&StartSearch)>(Find(module, "StartSearch"));
  if (!startup || !shutdown || !set_options || !add || !start_search) {
    return Fail("the library lacks a function");
  }
  if (startup() != 1) return Fail("Startup failed");
  set_options(16, 1, 500, 0);
  const std::vector<unsigned char> buffer = host_targets::AddressBuffer(targets);
  if (add(host_targets::AsAddressBuffer(buffer), IgnoreEcho) != 0) return Fail("targets refused");

  std::mutex mutex;
  std::condition_variable ended;
  bool search_ended = false;
  uint16_t result = 0;
  std::thread search([&] {
    const SearchFlags flags = {0, 0};
    const uint16_t r = start_search(1, &flags, IgnoreRecord);
    std::lock_guard<std::mutex> lock(mutex);
    result = r;
    search_ended = true;
    ended.notify_all();
  });
  Say("searching");

  if (!commands.Await("shutdown", std::chrono::seconds(60))) {
    search.detach();
    return Fail("no word to shut down");
  }
  Say("shutdown " + std::to_string(shutdown()));
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (!ended.wait_for(lock, std::chrono::seconds(30), [&] { return search_ended; })) {
      lock.unlock();
      search.detach();
      return Fail("the search did not end after Shutdown");
    }
  }
  search.join();
  Say("search " + std::to_string(result));
  Unload(module);
  Say("unloaded");

  if (!commands.Await("answered", std::chrono::seconds(90))) return Fail("no word of the answers");
  // The lookups take the answers and end; the library's image goes once nothing of it runs.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  bool mapped = Mapped(path);
  while (mapped && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mapped = Mapped(path);
  }
  Say(std::string("mapped after the lookups: ") + (mapped ? "yes" : "no"));
  Say("done");
  return 0;
}
