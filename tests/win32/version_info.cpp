// Reads the version resource of each file named on the command line and checks it against the
// project's version: exits 0 when every file has it.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Value(const std::vector<char>& data, const char* name) {
  void* value = nullptr;
  UINT size = 0;
  const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueA(data.data(), path.c_str(), &value, &size) || size == 0) return "";
  return static_cast<const char*>(value);
}

}  // namespace

int main(int argc, char** argv) {
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(argv[i], &handle);
    std::vector<char> data(size ? size : 1);
    if (!size || !GetFileVersionInfoA(argv[i], 0, size, data.data())) {
      std::printf("FAILED: %s has no version resource\n", argv[i]);
      ++failures;
      continue;
    }
    const std::string product = Value(data, "ProductName"), file = Value(data, "FileVersion"),
                      description = Value(data, "FileDescription");
    std::printf("%s: %s %s, %s\n", argv[i], product.c_str(), file.c_str(), description.c_str());
    if (product != "VORAD32" || file != VORAD_VERSION || description.empty() ||
        Value(data, "ProductVersion") != VORAD_VERSION) {
      std::printf("FAILED: expected VORAD32 %s with a description\n", VORAD_VERSION);
      ++failures;
    }
  }
  return failures ? 1 : 0;
}
