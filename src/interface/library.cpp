// Startup and Shutdown: the library's lifetime.
#include <memory>
#include <mutex>
#include <new>

#include "frame/community_name.h"
#include "frame/result_delivery.h"
#include "interface/window_procedure.h"
#include "log/diagnostic_log.h"
#include "platform/host_lookup.h"
#include "platform/message_window.h"
#include "platform/system.h"
#include "responses/pending_lookups.h"
#include "search/search_driver.h"
#include "vorad32.h"

namespace vorad {
namespace {

// How long Shutdown waits for the message thread to end, and for a callback under way to return.
constexpr uint32_t kStopTimeoutMs = 5000;

// Startup and Shutdown come from the host's threads; they never run at the same time.
std::mutex& LifetimeMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// The lookups of the started library: the message thread's context.
PendingLookups*& Lookups() {
  static PendingLookups* lookups = nullptr;
  return lookups;
}

void ReportWindowFailure(platform::WindowFailure failure, uint32_t error) {
  WriteLog({failure == platform::WindowFailure::kRegisterClass
                ? "Unable to register hidden window class (rc = "
                : "Unable to create message window (rc = ",
            Decimal(error), ")"});
}

int32_t Start() {
  std::lock_guard<std::mutex> lock(LifetimeMutex());
  if (Lookups()) return 1;
  if (!platform::StartSocketLibrary()) return 0;
  try {
    char name[kCommunityNameSize];
    ReadCommunityName(name);
    SetCommunityName(name);
    std::unique_ptr<PendingLookups> lookups(new PendingLookups);
    if (platform::StartMessageWindow(LibraryMessageProcedure, lookups.get(), ReportWindowFailure)) {
      Lookups() = lookups.release();
      return 1;
    }
  } catch (...) {
    // No memory to start with: nothing is left behind.
  }
  platform::CleanupSocketLibrary();
  return 0;
}

int32_t Stop() {
  {
    std::lock_guard<std::mutex> lock(LifetimeMutex());
    // Started is what Startup made: the message thread may have ended on its own since.
    if (!Lookups()) return 0;
    // A search under way ends as failed, and no callback of it begins any more.
    StopRunningSearch();
  }
  // Not under the lock: the callback under way may itself call Shutdown. At exit the thread in it
  // may be gone already.
  if (!platform::ProcessExiting() && !AwaitCallbackEnd(kStopTimeoutMs)) {
    WriteLog({"The host's callback did not return in time."});
  }
  std::lock_guard<std::mutex> lock(LifetimeMutex());
  if (!Lookups()) return 0;  // stopped meanwhile, by the callback or another thread
  // A search started meanwhile ends too; the waits of either on the message thread end with it.
  StopRunningSearch();
  platform::CleanupSocketLibrary();
  const bool ended = platform::StopMessageWindow(kStopTimeoutMs);
  PendingLookups* lookups = Lookups();
  Lookups() = nullptr;
  if (ended) {
    // No completion is handled any more; lookups still running end on the platform's side.
    platform::AbandonLookups();
    delete lookups;
  } else {
    // The thread runs on, with its context: both are left to the process.
    WriteLog({"The message thread did not end in time."});
  }
  if (LoggingActive()) StopLog();
  return 1;
}

}  // namespace
}  // namespace vorad

extern "C" {

// Returns once the message window exists: 1, or 0 when it could not be made, with no thread left
// running. A started library stays as it is.
VORAD_API int32_t VORAD_CALL Startup(void) {
  try {
    return vorad::Start();
  } catch (...) {
    return 0;
  }
}

VORAD_API int32_t VORAD_CALL Shutdown(void) {
  try {
    return vorad::Stop();
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
