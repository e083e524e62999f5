#include "platform/machine_settings.h"

#include "platform/win32/internal.h"

namespace vorad::platform {

SettingRead ReadMachineSetting(const char* key, const char* value, void* buffer,
                               std::size_t capacity, std::size_t* size) {
  HKEY opened = nullptr;
  // Read access is all that is needed, and all that an ordinary user is granted there.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) {
    return SettingRead::kNoKey;
  }
  DWORD length = static_cast<DWORD>(capacity);
  LONG rc = RegQueryValueExA(opened, value, nullptr, nullptr, static_cast<BYTE*>(buffer), &length);
  RegCloseKey(opened);
  if (rc == ERROR_MORE_DATA) return SettingRead::kTooLarge;
  if (rc != ERROR_SUCCESS) return SettingRead::kNoValue;
  *size = length;
  return SettingRead::kOk;
}

}  // namespace vorad::platform
