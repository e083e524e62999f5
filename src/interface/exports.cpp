// The exported functions other than Startup and Shutdown. No exception leaves any of them: a
// failure becomes the call's documented failure status.
#include "frame/options.h"
#include "log/diagnostic_log.h"
#include "search/search_driver.h"
#include "targets/search_address_list.h"
#include "vorad32.h"

extern "C" {

VORAD_API void VORAD_CALL SetOptions(uint32_t maxThreads, uint32_t retries, uint32_t timeoutMs,
                                     uint32_t searchLevel) {
  vorad::StoreOptions(maxThreads, retries, timeoutMs, searchLevel);
}

VORAD_API void VORAD_CALL GetOptions(uint32_t* maxThreads, uint32_t* retries, uint32_t* timeoutMs,
                                     uint32_t* searchLevel) {
  vorad::LoadOptions(maxThreads, retries, timeoutMs, searchLevel);
}

VORAD_API uint16_t VORAD_CALL AdvancedSettings(const SettingsRecord* input, SettingsRecord* output,
                                               uint16_t* size) {
  return vorad::RunSettingsCommand(input, output, size);
}

VORAD_API uint16_t VORAD_CALL AddSearchAddress(const SearchAddressBuffer* targets,
                                               EchoCallback echo) {
  try {
    return vorad::AddSearchAddresses(targets, echo);
  } catch (...) {
    return 1;
  }
}

VORAD_API uint16_t VORAD_CALL DeleteSearchAddress(const SearchAddressBuffer* targets) {
  return vorad::DeleteSearchAddresses(targets);
}

// One search at a time: a second call while one runs returns 1 at once and leaves it untouched.
VORAD_API uint16_t VORAD_CALL StartSearch(int32_t resolveNames, const SearchFlags* flags,
                                          ResultCallback callback) {
  try {
    return vorad::RunSearch(resolveNames, flags ? *flags : SearchFlags{0, 0}, callback);
  } catch (...) {
    vorad::WriteLog({"General failure in StartSearch()!!!"});
    return 1;
  }
}

VORAD_API int32_t VORAD_CALL StopSearch(void) {
  try {
    return vorad::CancelRunningSearch() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

VORAD_API int32_t VORAD_CALL StartLogging(void) {
  try {
    return vorad::StartLog() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

VORAD_API int32_t VORAD_CALL StopLogging(void) {
  try {
    vorad::StopLog();
  } catch (...) {
  }
  return 1;
}

}  // extern "C"
