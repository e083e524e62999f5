#include <windows.h>

#include <stdexcept>

#include "support/test_support.h"

namespace vorad::testing {

void UseScratchMachine() {}

void WriteSetting(const std::string& key, const std::string& value, const std::string& bytes) {
  HKEY opened = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &opened, nullptr) != ERROR_SUCCESS) {
    throw std::runtime_error("cannot create key " + key);
  }
  LONG rc =
      RegSetValueExA(opened, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                     static_cast<DWORD>(bytes.size()));
  RegCloseKey(opened);
  if (rc != ERROR_SUCCESS) throw std::runtime_error("cannot set value " + value);
}

void RemoveSettingKey(const std::string& key) {
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
}

void SetEnvironment(const std::string& name, const char* value) {
  SetEnvironmentVariableA(name.c_str(), value);
}

// The library's window class is taken by another registration that has a window of its own, so
// the library can neither register the class nor replace it.
struct WindowFailure::State {
  HWND window = nullptr;
};

WindowFailure::WindowFailure() : state_(new State) {
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = "VORADISC";
  if (!RegisterClassA(&window_class)) {
    delete state_;
    throw std::runtime_error("cannot register VORADISC");
  }
  // A message-only window: FindWindow does not see it, so it is never taken for the library's.
  state_->window = CreateWindowExA(0, "VORADISC", "taken", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleA(nullptr), nullptr);
  if (!state_->window) {
    UnregisterClassA("VORADISC", GetModuleHandleA(nullptr));
    delete state_;
    throw std::runtime_error("cannot make a window of VORADISC");
  }
  expected_log_line =
      "Unable to register hidden window class (rc = " + std::to_string(ERROR_CLASS_ALREADY_EXISTS) +
      ")\r\n";
}

WindowFailure::~WindowFailure() {
  DestroyWindow(state_->window);
  UnregisterClassA("VORADISC", GetModuleHandleA(nullptr));
  delete state_;
}

}  // namespace vorad::testing
