#include "platform/log_file.h"

#include <cstdio>

#include "platform/fault_injection.h"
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

std::string LogSizeSetting() {
  char value[32];
  const DWORD length = GetEnvironmentVariableA("VORAD32_LOG_MAX_BYTES", value, sizeof(value));
  return length < sizeof(value) ? std::string(value, length) : std::string();
}

namespace {

// A plain file on a disk with one name: never a link, a device or a pipe, nor a second name of
// a file that lives elsewhere.
bool IsPlainFile(HANDLE file) {
  if (GetFileType(file) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  return info.nNumberOfLinks == 1;
}

}  // namespace

bool LogFile::Create() {
  Close();
  if (FaultInjected(FaultKind::kLogOpen)) return false;
  // Opened as it stands (a link itself, not what it names) and emptied only once it has proved
  // to be a plain file of its own.
  HANDLE file = CreateFileA(
      LogFilePath().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
      FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (!IsPlainFile(file) ||
      SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
      !SetEndOfFile(file)) {
    CloseHandle(file);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(file);
  return true;
}

namespace {

// Writes in chunks that a DWORD can count; at `offset` when there is one, else at the file's
// pointer. The number written.
std::size_t WriteChunks(HANDLE file, const uint64_t* offset, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const DWORD chunk = left > 0x10000000u ? 0x10000000u : static_cast<DWORD>(left);
    OVERLAPPED at = {};
    if (offset) {
      const uint64_t position = *offset + done;
      at.Offset = static_cast<DWORD>(position);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
    }
    DWORD written = 0;
    if (!WriteFile(file, data + done, chunk, &written, offset ? &at : nullptr) || written == 0) {
      break;
    }
    done += written;
  }
  return done;
}

}  // namespace

std::size_t LogFile::Write(const char* data, std::size_t size) {
  if (!IsOpen()) return 0;
  return WriteChunks(reinterpret_cast<HANDLE>(handle_), nullptr, data, size);
}

std::size_t LogFile::WriteAt(uint64_t offset, const char* data, std::size_t size) {
  if (!IsOpen()) return 0;
  return WriteChunks(reinterpret_cast<HANDLE>(handle_), &offset, data, size);
}

void LogFile::Close() {
  if (!IsOpen()) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kClosed;
}

}  // namespace vorad::platform
