// What the unit tests need of the machine, for both builds.
#ifndef VORAD_TESTS_TEST_SUPPORT_H
#define VORAD_TESTS_TEST_SUPPORT_H

#include <string>

namespace vorad::testing {

// Points the library's settings and log at places of the test's own where the platform allows
// it (Linux); on Windows they are the machine's own, inside the test's Wine prefix.
void UseScratchMachine();

// Sets a machine setting value to exactly these bytes, making its key when missing.
void WriteSetting(const std::string& key, const std::string& value, const std::string& bytes);
// Removes the key with all its values.
void RemoveSettingKey(const std::string& key);

std::string ReadWholeFile(const std::string& path);

// Sets the process's environment variable as the library reads it; null removes it.
void SetEnvironment(const std::string& name, const char* value);

// While it lives, the message window cannot be made. `expected_log_line` is the line that a
// failed Startup then writes.
class WindowFailure {
 public:
  WindowFailure();
  ~WindowFailure();
  WindowFailure(const WindowFailure&) = delete;
  WindowFailure& operator=(const WindowFailure&) = delete;
  std::string expected_log_line;

 private:
  struct State;
  State* state_;
};

}  // namespace vorad::testing

#endif
