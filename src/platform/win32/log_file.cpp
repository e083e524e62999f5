#include "platform/log_file.h"

#include <cstdio>

#include "platform/win32/internal.h"

namespace vorad::platform {

std::string LogFilePath() {
  char directory[MAX_PATH + 1] = {};
  char path[MAX_PATH + 16];
  if (GetWindowsDirectoryA(directory, sizeof(directory)) == 0) {
    std::snprintf(path, sizeof(path), "c:\\%s", "VorAD32.log");
  } else {
    std::snprintf(path, sizeof(path), "%c:\\%s", directory[0], "VorAD32.log");
  }
  return path;
}

bool LogFile::Create() {
  Close();
  HANDLE file =
      CreateFileA(LogFilePath().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                  FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(file);
  return true;
}

void LogFile::Write(const char* data, std::size_t size) {
  if (!IsOpen()) return;
  DWORD written = 0;
  WriteFile(reinterpret_cast<HANDLE>(handle_), data, static_cast<DWORD>(size), &written, nullptr);
}

void LogFile::Close() {
  if (!IsOpen()) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kClosed;
}

}  // namespace vorad::platform
