#include <mutex>

#include "frame/community_name.h"
#include "frame/window_messages.h"
#include "log/diagnostic_log.h"
#include "platform/host_lookup.h"
#include "platform/message_window.h"
#include "platform/system.h"
#include "responses/pending_lookups.h"
#include "vorad32.h"

namespace vorad {
namespace {

// Startup and Shutdown come from the host's threads; they never run at the same time.
std::mutex& LifetimeMutex() {
  static std::mutex mutex;
  return mutex;
}

void ReportWindowFailure(platform::WindowFailure failure, uint32_t error) {
  WriteLog({failure == platform::WindowFailure::kRegisterClass
                ? "Unable to register hidden window class (rc = "
                : "Unable to create message window (rc = ",
            Decimal(error), ")"});
}

}  // namespace
}  // namespace vorad

extern "C" {

// Returns once the message window exists: 1, or 0 when it could not be made, with no thread left
// running. A started library stays as it is.
VORAD_API int32_t VORAD_CALL Startup(void) {
  std::lock_guard<std::mutex> lock(vorad::LifetimeMutex());
  if (vorad::platform::MessageWindowExists()) return 1;
  if (!vorad::platform::StartSocketLibrary()) return 0;
  vorad::ReadCommunityName(vorad::CommunityName);
  if (!vorad::platform::StartMessageWindow(vorad::WindowProcedure, vorad::ReportWindowFailure)) {
    vorad::platform::CleanupSocketLibrary();
    return 0;
  }
  return 1;
}

VORAD_API int32_t VORAD_CALL Shutdown(void) {
  std::lock_guard<std::mutex> lock(vorad::LifetimeMutex());
  if (!vorad::platform::MessageWindowExists()) return 0;
  vorad::platform::CleanupSocketLibrary();
  vorad::platform::StopMessageWindow();
  // No lookup can write into its buffer any more.
  vorad::platform::CancelAllLookups();
  vorad::ReleaseAllLookups();
  if (vorad::LoggingActive()) vorad::StopLog();
  return 1;
}

}  // extern "C"
