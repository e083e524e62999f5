// The host entry of a 1024-byte lookup buffer: packed from a name and aliases (of any length, up
// to and past the buffer's size) and read back, and read from hostile bytes with planted
// pointers.
#include <netdb.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/posix/internal.h"

namespace {

using vorad::fuzz::InputCursor;

constexpr std::size_t kBufferSize = 1024;
constexpr std::size_t kGuardSize = 256;
constexpr uint8_t kGuardByte = 0xA5;

// A text of `length` bytes drawn cyclically from `pool`, so that short inputs make long names.
std::string Text(std::size_t length, const uint8_t* pool, std::size_t pool_size, char fill) {
  std::string text(length, fill);
  if (pool_size) {
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(pool[i % pool_size]);
  }
  return text;
}

bool Inside(const void* p, std::size_t bytes, const unsigned char* buffer) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
  return at >= start && at <= start + kBufferSize && bytes <= start + kBufferSize - at;
}

// Packs into a 1024-byte buffer between two guard zones and reads the name back.
void PackAndRead(InputCursor& in) {
  const std::size_t name_length = in.U16() % 2048;
  const std::size_t alias_count = in.U8() % 16;
  std::vector<std::size_t> alias_lengths;
  for (std::size_t i = 0; i < alias_count; ++i) alias_lengths.push_back(in.U16() % 1280);
  const uint32_t net_address = in.U32();
  const uint8_t* pool = in.Rest();
  const std::size_t pool_size = in.Remaining();

  const std::string name = Text(name_length, pool, pool_size, 'n');
  std::vector<std::string> alias_texts;
  std::vector<std::string_view> aliases;
  for (std::size_t i = 0; i < alias_count; ++i) {
    alias_texts.push_back(Text(alias_lengths[i], pool + (pool_size ? i % pool_size : 0),
                               pool_size ? pool_size - i % pool_size : 0, 'a'));
  }
  for (const std::string& alias : alias_texts) aliases.push_back(alias);

  alignas(16) unsigned char arena[kGuardSize + kBufferSize + kGuardSize];
  std::memset(arena, kGuardByte, sizeof(arena));
  unsigned char* buffer = arena + kGuardSize;
  FUZZ_CHECK(vorad::platform::posix::PackHostEntry(name, aliases, net_address, buffer, kBufferSize),
             "an entry always fits a 1024-byte buffer, cut short where needed");
  for (std::size_t i = 0; i < kGuardSize; ++i) {
    FUZZ_CHECK(arena[i] == kGuardByte, "nothing is written before the buffer");
    FUZZ_CHECK(arena[kGuardSize + kBufferSize + i] == kGuardByte,
               "nothing is written past the buffer");
  }

  const auto read = vorad::platform::posix::ReadHostEntryName(buffer, kBufferSize);
  FUZZ_CHECK(read.has_value(), "a packed entry has a name");
  FUZZ_CHECK(Inside(read->data(), read->size() + 1, buffer), "the name lies inside the buffer");
  FUZZ_CHECK(std::string_view(name).substr(0, read->size()) == *read,
             "the name read back is a prefix of the packed name");
  // The name comes first: with room for the entry, its tables and the name, it is never cut.
  const std::size_t fixed = sizeof(hostent) + 3 * sizeof(char*) + 4 + 1;
  if (name.find('\0') == std::string::npos && fixed + name.size() <= kBufferSize) {
    FUZZ_CHECK(read->size() == name.size(), "a name that fits is read back whole");
  }

  // The rest of the entry: aliases whole and in order, then one address.
  hostent entry;
  std::memcpy(&entry, buffer, sizeof(entry));
  FUZZ_CHECK(entry.h_addrtype == AF_INET && entry.h_length == 4, "an IPv4 entry");
  std::size_t listed = 0;
  for (;; ++listed) {
    char* alias;
    FUZZ_CHECK(Inside(entry.h_aliases + listed, sizeof(alias), buffer),
               "the alias table lies inside the buffer");
    std::memcpy(&alias, entry.h_aliases + listed, sizeof(alias));
    if (!alias) break;
    FUZZ_CHECK(listed < aliases.size(), "no more aliases than given");
    FUZZ_CHECK(Inside(alias, aliases[listed].size() + 1, buffer) &&
                   std::memcmp(alias, aliases[listed].data(), aliases[listed].size()) == 0 &&
                   alias[aliases[listed].size()] == '\0',
               "an alias is listed whole, in its place");
  }
  char* addresses[2];
  FUZZ_CHECK(Inside(entry.h_addr_list, sizeof(addresses), buffer),
             "the address list lies inside the buffer");
  std::memcpy(addresses, entry.h_addr_list, sizeof(addresses));
  FUZZ_CHECK(addresses[0] && !addresses[1] && Inside(addresses[0], 4, buffer) &&
                 std::memcmp(addresses[0], &net_address, 4) == 0,
             "one address, as given");
}

// Random bytes with a name pointer planted at, near or far from the buffer: a name is taken only
// when it lies, with its zero, wholly inside. The buffer is a heap block of exactly 1024 bytes, so
// any read past it is a sanitizer report.
void ReadHostile(InputCursor& in) {
  const uint8_t how = in.U8();
  const int32_t offset = static_cast<int16_t>(in.U16());
  uintptr_t raw;
  const uint64_t raw_bits = uint64_t{in.U32()} | uint64_t{in.U32()} << 32;
  std::memcpy(&raw, &raw_bits, sizeof(raw));
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBufferSize]);
  const std::size_t fill = std::min(in.Remaining(), kBufferSize);
  std::memcpy(buffer.get(), in.Rest(), fill);
  std::memset(buffer.get() + fill, how & 0x80 ? 0 : 'x', kBufferSize - fill);

  const uintptr_t start = reinterpret_cast<uintptr_t>(buffer.get());
  char* name;
  switch (how % 4) {
    case 0:  // into the buffer or around it
      name = reinterpret_cast<char*>(start + offset);
      break;
    case 1:  // near its end
      name = reinterpret_cast<char*>(start + kBufferSize - (offset & 0x3F));
      break;
    case 2:  // anywhere
      name = reinterpret_cast<char*>(raw);
      break;
    default:  // what the bytes say
      std::memcpy(&name, buffer.get() + offsetof(hostent, h_name), sizeof(name));
      break;
  }
  std::memcpy(buffer.get() + offsetof(hostent, h_name), &name, sizeof(name));

  const auto read = vorad::platform::posix::ReadHostEntryName(buffer.get(), kBufferSize);
  if (!read) return;
  FUZZ_CHECK(read->data() == name, "the name is the one the entry points at");
  FUZZ_CHECK(Inside(read->data(), read->size() + 1, buffer.get()),
             "a name taken from hostile bytes lies inside the buffer");
  FUZZ_CHECK(read->find('\0') == std::string_view::npos && read->data()[read->size()] == '\0',
             "the name ends at its first zero");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  InputCursor in(data, size);
  if (in.U8() & 1) {
    ReadHostile(in);
  } else {
    PackAndRead(in);
  }
  return 0;
}
