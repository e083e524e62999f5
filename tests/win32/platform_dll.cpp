// A DLL of the platform layer and the log alone, with the library's lifetime and log calls over
// them: Startup makes the message window, Shutdown stops it within its bound and stops the log.
// The hosts of this folder load it as they load VORAD32.dll, so that an unload without Shutdown,
// a stop behind a stalled loop and the log's life are tried on the platform's own.
#include <mutex>

#include "log/diagnostic_log.h"
#include "platform/host_lookup.h"
#include "platform/message_window.h"
#include "platform/system.h"
#include "vorad32.h"

namespace {

constexpr uint32_t kStopBoundMs = 2000;

std::mutex& Lifetime() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

intptr_t Procedure(void*, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return vorad::platform::DefaultWindowProcedure(message, wparam, lparam);
}

}  // namespace

extern "C" {

VORAD_API int32_t VORAD_CALL Startup(void) {
  std::lock_guard<std::mutex> lock(Lifetime());
  if (vorad::platform::MessageWindowExists()) return 1;
  if (!vorad::platform::StartSocketLibrary()) return 0;
  if (!vorad::platform::StartMessageWindow(Procedure, nullptr, nullptr)) {
    vorad::platform::CleanupSocketLibrary();
    return 0;
  }
  return 1;
}

VORAD_API int32_t VORAD_CALL Shutdown(void) {
  std::lock_guard<std::mutex> lock(Lifetime());
  if (!vorad::platform::MessageWindowExists()) return 0;
  vorad::platform::StopMessageWindow(kStopBoundMs);
  vorad::platform::CancelAllLookups();
  vorad::platform::CleanupSocketLibrary();
  vorad::StopLog();
  return 1;
}

VORAD_API int32_t VORAD_CALL StartLogging(void) {
  return vorad::StartLog() ? 1 : 0;
}

VORAD_API int32_t VORAD_CALL StopLogging(void) {
  vorad::StopLog();
  return 1;
}

}  // extern "C"
