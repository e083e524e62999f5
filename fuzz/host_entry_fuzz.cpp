// The name of a host entry that the system wrote into a 1024-byte lookup buffer, as the Windows
// lookups read it: from entries laid out as the system lays them out, with the name anywhere
// behind the entry, cut short or running past the end, and from hostile bytes with planted
// pointers. The buffer is a heap block of exactly 1024 bytes, so any read past it is a sanitizer
// report.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz_check.h"
#include "platform/host_entry.h"

namespace {

using vorad::fuzz::InputCursor;

constexpr std::size_t kBufferSize = 1024;
// The official name's pointer opens the entry.
constexpr std::size_t kNameOffset = 0;

bool Inside(const void* p, std::size_t bytes, const unsigned char* buffer) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
  return at >= start && at <= start + kBufferSize && bytes <= start + kBufferSize - at;
}

void PlantName(unsigned char* buffer, const char* name) {
  std::memcpy(buffer + kNameOffset, &name, sizeof(name));
}

// An entry as the system writes it: the name's pointer first, the text somewhere behind it. The
// name read is exactly the text up to its first zero when that zero lies inside the buffer, and
// none otherwise.
void ReadWritten(InputCursor& in) {
  const std::size_t name_at = sizeof(char*) + in.U16() % (kBufferSize + 64);
  const std::size_t length = in.U16() % (2 * kBufferSize);
  const bool terminated = in.U8() & 1;
  const uint8_t* pool = in.Rest();
  const std::size_t pool_size = in.Remaining();
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBufferSize]);
  std::memset(buffer.get(), 'x', kBufferSize);
  for (std::size_t i = 0; i < length && name_at + i < kBufferSize; ++i) {
    buffer[name_at + i] = pool_size ? pool[i % pool_size] : 'n';
  }
  if (terminated && name_at + length < kBufferSize) buffer[name_at + length] = 0;
  const char* name = reinterpret_cast<const char*>(buffer.get()) + name_at;
  PlantName(buffer.get(), name);

  const auto read = vorad::platform::ReadEntryName(buffer.get(), kBufferSize, kNameOffset);
  const void* zero = name_at < kBufferSize
                         ? std::memchr(buffer.get() + name_at, 0, kBufferSize - name_at)
                         : nullptr;
  if (!zero) {
    FUZZ_CHECK(!read, "a name without its zero inside the buffer is not taken");
    return;
  }
  const std::size_t expected = static_cast<const unsigned char*>(zero) - (buffer.get() + name_at);
  FUZZ_CHECK(read.has_value(), "a name that ends inside the buffer is taken");
  FUZZ_CHECK(read->data() == name && read->size() == expected,
             "the name read is the text up to its first zero");
}

// Random bytes with a name pointer planted at, near or far from the buffer: a name is taken only
// when it lies, with its zero, wholly inside.
void ReadHostile(InputCursor& in) {
  const uint8_t how = in.U8();
  const int32_t offset = static_cast<int16_t>(in.U16());
  uintptr_t raw;
  const uint64_t raw_bits = uint64_t{in.U32()} | uint64_t{in.U32()} << 32;
  std::memcpy(&raw, &raw_bits, sizeof(raw));
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBufferSize]);
  const std::size_t fill = in.Remaining() < kBufferSize ? in.Remaining() : kBufferSize;
  std::memcpy(buffer.get(), in.Rest(), fill);
  std::memset(buffer.get() + fill, how & 0x80 ? 0 : 'x', kBufferSize - fill);

  const uintptr_t start = reinterpret_cast<uintptr_t>(buffer.get());
  const char* name;
  switch (how % 4) {
    case 0:  // into the buffer or around it
      name = reinterpret_cast<const char*>(start + offset);
      break;
    case 1:  // near its end
      name = reinterpret_cast<const char*>(start + kBufferSize - (offset & 0x3F));
      break;
    case 2:  // anywhere
      name = reinterpret_cast<const char*>(raw);
      break;
    default:  // what the bytes say
      std::memcpy(&name, buffer.get() + kNameOffset, sizeof(name));
      break;
  }
  PlantName(buffer.get(), name);

  const auto read = vorad::platform::ReadEntryName(buffer.get(), kBufferSize, kNameOffset);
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
    ReadWritten(in);
  }
  return 0;
}
