// Network byte order, without any system header: the first byte in memory is the most
// significant.
#ifndef VORAD_BASE_BYTE_ORDER_H
#define VORAD_BASE_BYTE_ORDER_H

#include <cstdint>
#include <cstring>

namespace vorad {

inline uint32_t NetToHost(uint32_t net_address) {
  unsigned char b[4];
  std::memcpy(b, &net_address, 4);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

inline uint32_t HostToNet(uint32_t address) {
  const unsigned char b[4] = {
      static_cast<unsigned char>(address >> 24), static_cast<unsigned char>(address >> 16),
      static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address)};
  uint32_t net;
  std::memcpy(&net, b, 4);
  return net;
}

}  // namespace vorad

#endif
