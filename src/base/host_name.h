// Host names as the library handles them.
#ifndef VORAD_BASE_HOST_NAME_H
#define VORAD_BASE_HOST_NAME_H

#include <string_view>

namespace vorad {

// The name without its trailing dots: "printer.lab." and "printer.lab" are one host.
inline std::string_view WithoutTrailingDots(std::string_view name) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

}  // namespace vorad

#endif
