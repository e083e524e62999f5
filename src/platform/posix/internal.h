// Shared by the POSIX implementation files only.
#ifndef VORAD_PLATFORM_POSIX_INTERNAL_H
#define VORAD_PLATFORM_POSIX_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vorad::platform::posix {

// Asks the event loop to post `message` (wparam the descriptor, lparam the read event) whenever
// the descriptor is readable; a message of 0 ends the watch. False when no loop runs.
bool WatchDescriptor(int descriptor, uint32_t message);

// Posts a message whose `prelude` runs on the message thread, with wparam, right before the
// window procedure handles it. False when no loop runs.
using Prelude = void (*)(uintptr_t wparam);
bool PostWithPrelude(uint32_t message, uintptr_t wparam, intptr_t lparam, Prelude prelude);
bool MessageLoopRunning();

// The host entry of a lookup buffer, written and read through the bounds-checked byte views; the
// reader accepts only a name that lies wholly inside the buffer.
bool PackHostEntry(std::string_view name, const std::vector<std::string_view>& aliases,
                   uint32_t net_address, unsigned char* bytes, std::size_t size);
std::optional<std::string_view> ReadHostEntryName(const unsigned char* bytes, std::size_t size);

}  // namespace vorad::platform::posix

#endif
