// The official name of a host entry that a lookup wrote into a buffer of its own: the entry
// first, its texts behind it.
#ifndef VORAD_PLATFORM_HOST_ENTRY_H
#define VORAD_PLATFORM_HOST_ENTRY_H

#include <cstddef>
#include <optional>
#include <string_view>

namespace vorad::platform {

// The name that the pointer at `name_offset` leads to, when that pointer leads into the buffer
// and the name ends inside it; none otherwise, so that a pointer that leads anywhere else is
// never followed.
std::optional<std::string_view> ReadEntryName(const unsigned char* bytes, std::size_t size,
                                              std::size_t name_offset);

}  // namespace vorad::platform

#endif
