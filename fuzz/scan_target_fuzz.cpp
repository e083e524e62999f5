// vorad-scan's target text as a person types it, parsed and handed to the library as vorad-scan
// does: an accepted target has one of the three types, and a network that the library takes has
// a contiguous mask no shorter than its class's.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "scan_targets.h"

namespace {

uint32_t ClassMask(uint32_t address) {
  if ((address & 0x80000000u) == 0) return 0xFF000000u;
  if ((address & 0xC0000000u) == 0x80000000u) return 0xFFFF0000u;
  return 0xFFFFFF00u;
}

// The library's target list is process-wide: each input leaves it as it found it.
void Remove(const SearchAddress& target) {
  unsigned char buffer[AD_SEARCH_ADDRESS_BUFFER_SIZE(1)];
  const uint32_t one = 1;
  std::memcpy(buffer, &one, 4);
  std::memcpy(buffer + 4, &target, sizeof(target));
  DeleteSearchAddress(reinterpret_cast<const SearchAddressBuffer*>(buffer));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool discover_mask = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Names are never looked up here: every one is refused, as one that does not resolve.
  const vorad::scan::Resolver no_names = [](const std::string&, std::vector<uint32_t>*,
                                            std::string* reason) {
    *reason = "not looked up";
    return false;
  };
  const vorad::scan::ParsedTarget parsed = vorad::scan::ParseTarget(text, discover_mask, no_names);
  if (!parsed.ok) {
    FUZZ_CHECK(!parsed.error.empty(), "a refused target says why");
    return 0;
  }
  FUZZ_CHECK(!parsed.targets.empty(), "an accepted text gives at least one target");
  for (const SearchAddress& target : parsed.targets) {
    FUZZ_CHECK(target.Type == AD_TYPE_HOST || target.Type == AD_TYPE_SUBNET ||
                   target.Type == AD_TYPE_DISCOVER_MASK,
               "an accepted target has one of the three types");
    FUZZ_CHECK(discover_mask || target.Type != AD_TYPE_DISCOVER_MASK,
               "a mask is learnt only for --discover-mask");
    uint32_t again = 0;
    FUZZ_CHECK(vorad::scan::ParseDotted(vorad::scan::Dotted(target.Address), &again) &&
                   again == target.Address,
               "the address reads back as written");
    SearchAddress refused = {0, 0, 0};
    const uint16_t status = vorad::scan::AddTargets({target}, &refused);
    if (status != 0) {
      FUZZ_CHECK(status == AD_ERR_ADDRESS || status == AD_ERR_MASK, "a refusal is 303 or 304");
      FUZZ_CHECK(!vorad::scan::RejectionMessage(text, target, status).empty(),
                 "a refusal is explained");
      continue;
    }
    Remove(target);
    if (target.Type == AD_TYPE_SUBNET) {
      FUZZ_CHECK(vorad::fuzz::Contiguous(target.Mask), "a network taken has a contiguous mask");
      const uint32_t class_mask = ClassMask(target.Address);
      FUZZ_CHECK((target.Mask & class_mask) == class_mask,
                 "a network taken has a mask no shorter than its class's");
    }
  }
  return 0;
}
