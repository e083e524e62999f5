#include "frame/community_name.h"

#include <cstring>
#include <mutex>

#include "platform/machine_settings.h"

namespace vorad {

namespace {

struct Current {
  std::mutex mutex;
  char name[kCommunityNameSize] = {};
};

Current& TheCurrent() {
  static Current* current = new Current;  // never destroyed: records may be made at exit
  return *current;
}

}  // namespace

void SetCommunityName(const char* name) {
  Current& c = TheCurrent();
  std::lock_guard<std::mutex> lock(c.mutex);
  const std::size_t length = strnlen(name, kCommunityNameSize - 1);
  std::memcpy(c.name, name, length);
  c.name[length] = '\0';
}

void CopyCommunityName(char (&name)[kCommunityNameSize]) {
  Current& c = TheCurrent();
  std::lock_guard<std::mutex> lock(c.mutex);
  std::memcpy(name, c.name, kCommunityNameSize);
}

void ReadCommunityName(char (&name)[kCommunityNameSize]) {
  char value[kCommunityNameSize];
  std::size_t size = 0;
  platform::SettingRead read = platform::ReadMachineSetting(kCommunityNameKey, kCommunityNameValue,
                                                            value, sizeof(value), &size);
  // A value of no bytes is an empty name. A full buffer without a zero byte has no text end:
  // the default stands in for it, as for a value too long to read.
  const void* end = std::memchr(value, 0, size);
  if (read != platform::SettingRead::kOk || (size == sizeof(value) && !end)) {
    std::memcpy(name, kDefaultCommunityName, sizeof(kDefaultCommunityName));
    return;
  }
  std::size_t length = end ? static_cast<const char*>(end) - value : size;
  std::memcpy(name, value, length);
  name[length] = '\0';
}

}  // namespace vorad
