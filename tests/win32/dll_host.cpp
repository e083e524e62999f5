// A Windows host: loads VORAD32.dll by name, finds every function by its plain name and calls
// through the pointers with the standard calling convention. Exits 0 when all is as expected.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "vorad32.h"

namespace {

// Counts failed checks over the whole run; the exit code depends only on whether it is zero.
int failures = 0;

// Reports and goes on, so one run shows every failed check; a caller that cannot continue must
// test `failures` itself.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

// A missing function counts as a failure under its own name and comes back as null, so the caller
// must not call through the result before looking at `failures`.
template <typename F>
F Find(HMODULE dll, const char* name) {
  FARPROC p = GetProcAddress(dll, name);
  Check(p != nullptr, name);
  return reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

}  // namespace

int main() {
  HMODULE dll = LoadLibraryA("VORAD32.dll");
  if (!dll) {
    std::printf("FAILED: LoadLibrary VORAD32.dll, error %lu\n", GetLastError());
    return 1;
  }
  // `decltype` takes each type, calling convention included, from the header without evaluating
  // the name, so these lines need no import of the functions.
  auto startup = Find<decltype(&Startup)>(dll, "Startup");
  auto shutdown = Find<decltype(&Shutdown)>(dll, "Shutdown");
  auto set_options = Find<decltype(&SetOptions)>(dll, "SetOptions");
  auto get_options = Find<decltype(&GetOptions)>(dll, "GetOptions");
  auto advanced = Find<decltype(&AdvancedSettings)>(dll, "AdvancedSettings");
  auto add = Find<decltype(&AddSearchAddress)>(dll, "AddSearchAddress");
  auto remove = Find<decltype(&DeleteSearchAddress)>(dll, "DeleteSearchAddress");
  auto start_search = Find<decltype(&StartSearch)>(dll, "StartSearch");
  auto stop_search = Find<decltype(&StopSearch)>(dll, "StopSearch");
  auto start_logging = Find<decltype(&StartLogging)>(dll, "StartLogging");
  auto stop_logging = Find<decltype(&StopLogging)>(dll, "StopLogging");
  // All lookups are done before this test, so every missing name is printed, and no null pointer
  // is called below.
  if (failures) return 1;

  // Several rounds: a wrong calling convention would unbalance the stack on the way.
  for (int round = 0; round < 3; ++round) {
    // From the second round on, this also checks that a Shutdown after a completed one returns 0.
    Check(shutdown() == 0, "Shutdown before Startup returns 0");
    Check(startup() == 1, "Startup returns 1");
    Check(FindWindowA("VORADISC", "VORADISC") != nullptr, "the hidden window VORADISC exists");

    set_options(20, 3, 1000, 4);
    uint32_t threads = 0, retries = 0, timeout = 0, level = 0;
    get_options(&threads, &retries, &timeout, &level);
    Check(threads == 20 && retries == 3 && timeout == 1000 && level == 4, "options round trip");

    // The same record serves as input and output: level 6 goes in with the other fields zero, and
    // the preset's values are read back from it. `size` is passed by address and must still be 28
    // afterwards.
    SettingsRecord record = {AD_APPLY_LEVEL, 6, 0, 0, 0, 0, 0};
    uint16_t size = sizeof(record);
    Check(advanced(&record, &record, &size) == 0, "AdvancedSettings 405");
    Check(record.MaxThreads == 34 && record.TimeoutMs == 2000 && record.Retries == 2,
          "level 6 preset");
    Check(record.MinLevel == 1 && record.MaxLevel == 10 && size == 28, "level bounds and size");

    Check(start_logging() == 1, "StartLogging");
    Check(stop_logging() == 1, "StopLogging");
    Check(stop_search() == 0, "StopSearch without a search returns 0");
    // These three are only looked up, never called, so no search is started here.
    Check(remove != nullptr && add != nullptr && start_search != nullptr, "search functions");

    Check(shutdown() == 1, "Shutdown returns 1");
    // The next round's Startup check looks for the same window name, so one left over would make
    // it pass wrongly.
    Check(FindWindowA("VORADISC", "VORADISC") == nullptr, "the window is gone");
  }
  FreeLibrary(dll);
  if (failures == 0) std::printf("dll_host: all calls as expected\n");
  return failures ? 1 : 0;
}
