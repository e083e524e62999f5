#include "platform/machine_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vorad::platform {

namespace {

// The folder tree that stands for the machine-wide settings: a key is a folder, a value a file.
std::string SettingsRoot() {
  const char* root = std::getenv("VORAD32_REGISTRY");
  return root && *root ? root : "/etc/vorad32/registry";
}

}  // namespace

SettingRead ReadMachineSetting(const char* key, const char* value, void* buffer,
                               std::size_t capacity, std::size_t* size) {
  std::string folder = SettingsRoot();
  folder += '/';
  for (const char* c = key; *c; ++c) folder += (*c == '\\') ? '/' : *c;
  struct stat info;
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return SettingRead::kNoKey;

  int file = open((folder + '/' + value).c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return SettingRead::kNoValue;
  if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(file);
    return SettingRead::kNoValue;
  }
  // One byte more than the buffer tells a value that does not fit from one that just fits.
  std::string bytes(capacity + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(file, &bytes[got], bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(file);
      return SettingRead::kNoValue;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(file);
  if (got > capacity) return SettingRead::kTooLarge;
  bytes.copy(static_cast<char*>(buffer), got);
  *size = got;
  return SettingRead::kOk;
}

}  // namespace vorad::platform
