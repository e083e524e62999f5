/*
 * Reads a pointer stored in a buffer and finds its text by turning the address into an offset in
 * that same buffer.
 */
#include "platform/host_entry.h"

#include <cstdint>

#include "base/byte_buffer.h"

namespace vorad::platform {

std::optional<std::string_view> ReadEntryName(const unsigned char* bytes, std::size_t size,
                                              std::size_t name_offset) {
  ByteReader entry(bytes, size);
  const char* name = nullptr;
  if (!entry.Seek(name_offset) || !entry.Bytes(&name, sizeof(name)) || !name) {
    return std::nullopt;
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
  const uintptr_t at = reinterpret_cast<uintptr_t>(name);
  // The end is exclusive: for 64 bytes at address 1000, 1063 passes and 1064 does not.
  if (at < start || at >= start + size) return std::nullopt;
  ByteReader text(bytes, size);
  std::string_view found;
  if (!text.Seek(at - start) || !text.ZeroTerminated(&found)) return std::nullopt;
  return found;
}

}  // namespace vorad::platform
