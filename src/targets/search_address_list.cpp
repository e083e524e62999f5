#include "vorad32.h"

extern "C" {

// Targets are not kept yet: every call is refused.
VORAD_API uint16_t VORAD_CALL AddSearchAddress(const SearchAddressBuffer*, EchoCallback) {
  return 1;
}

VORAD_API uint16_t VORAD_CALL DeleteSearchAddress(const SearchAddressBuffer*) {
  return 0;
}

}  // extern "C"
