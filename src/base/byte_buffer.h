// Bounds-checked reading and writing of bytes: every packet and record of the library goes
// through these two views. A read or write that would pass the end fails, leaves the view where it
// was and marks it failed; nothing outside the bytes is ever touched.
#ifndef VORAD_BASE_BYTE_BUFFER_H
#define VORAD_BASE_BYTE_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vorad {

// The position within a view of `size` bytes, and whether every step so far stayed inside it.
class ByteCursor {
 public:
  std::size_t Position() const { return position_; }
  std::size_t Remaining() const { return size_ - position_; }
  // False once any step has failed.
  bool Ok() const { return ok_; }
  bool Seek(std::size_t position) {
    if (!ok_ || position > size_) return Fail();
    position_ = position;
    return true;
  }

 protected:
  explicit ByteCursor(std::size_t size) : size_(size) {}
  bool Has(std::size_t count) {
    if (!ok_ || count > Remaining()) return Fail();
    return true;
  }
  bool Fail() {
    ok_ = false;
    return false;
  }

  std::size_t size_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

class ByteReader : public ByteCursor {
 public:
  ByteReader(const void* data, std::size_t size)
      : ByteCursor(data ? size : 0), data_(static_cast<const uint8_t*>(data)) {}

  bool Skip(std::size_t count) {
    if (!Has(count)) return false;
    position_ += count;
    return true;
  }
  bool U8(uint8_t* value) {
    if (!Has(1)) return false;
    *value = data_[position_++];
    return true;
  }
  bool BigEndian16(uint16_t* value) {
    if (!Has(2)) return false;
    *value = static_cast<uint16_t>(data_[position_] << 8 | data_[position_ + 1]);
    position_ += 2;
    return true;
  }
  bool BigEndian32(uint32_t* value) {
    if (!Has(4)) return false;
    *value = uint32_t{data_[position_]} << 24 | uint32_t{data_[position_ + 1]} << 16 |
             uint32_t{data_[position_ + 2]} << 8 | data_[position_ + 3];
    position_ += 4;
    return true;
  }
  bool LittleEndian32(uint32_t* value) {
    if (!Has(4)) return false;
    *value = uint32_t{data_[position_ + 3]} << 24 | uint32_t{data_[position_ + 2]} << 16 |
             uint32_t{data_[position_ + 1]} << 8 | data_[position_];
    position_ += 4;
    return true;
  }
  // Copies `count` bytes as they lie.
  bool Bytes(void* out, std::size_t count) {
    if (!Has(count)) return false;
    if (count) std::memcpy(out, data_ + position_, count);
    position_ += count;
    return true;
  }
  // The text from here up to its zero byte, which must lie within the view; the position moves
  // past the zero.
  bool ZeroTerminated(std::string_view* text) {
    if (!ok_) return false;
    const void* end = std::memchr(data_ + position_, 0, Remaining());
    if (!end) return Fail();
    const std::size_t length = static_cast<const uint8_t*>(end) - (data_ + position_);
    *text = std::string_view(reinterpret_cast<const char*>(data_ + position_), length);
    position_ += length + 1;
    return true;
  }
  // The rest of the view as text, without moving.
  std::string_view Rest() const {
    return std::string_view(reinterpret_cast<const char*>(data_ + position_), Remaining());
  }

 private:
  const uint8_t* data_;
};

class ByteWriter : public ByteCursor {
 public:
  ByteWriter(void* data, std::size_t size)
      : ByteCursor(data ? size : 0), data_(static_cast<uint8_t*>(data)) {}
  bool U8(uint8_t value) {
    if (!Has(1)) return false;
    data_[position_++] = value;
    return true;
  }
  bool BigEndian16(uint16_t value) {
    if (!Has(2)) return false;
    data_[position_] = static_cast<uint8_t>(value >> 8);
    data_[position_ + 1] = static_cast<uint8_t>(value);
    position_ += 2;
    return true;
  }
  bool BigEndian32(uint32_t value) {
    if (!Has(4)) return false;
    for (int i = 0; i < 4; ++i) data_[position_ + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    position_ += 4;
    return true;
  }
  bool LittleEndian32(uint32_t value) {
    if (!Has(4)) return false;
    for (int i = 0; i < 4; ++i) data_[position_ + i] = static_cast<uint8_t>(value >> (8 * i));
    position_ += 4;
    return true;
  }
  bool Bytes(const void* bytes, std::size_t count) {
    if (!Has(count)) return false;
    if (count) std::memcpy(data_ + position_, bytes, count);
    position_ += count;
    return true;
  }
  bool Zeros(std::size_t count) {
    if (!Has(count)) return false;
    std::memset(data_ + position_, 0, count);
    position_ += count;
    return true;
  }

 private:
  uint8_t* data_;
};

}  // namespace vorad

#endif
