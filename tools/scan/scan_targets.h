// The targets of vorad-scan: parsed from the command line, judged by the library.
#ifndef VORAD_TOOLS_SCAN_TARGETS_H
#define VORAD_TOOLS_SCAN_TARGETS_H

#include <cstdint>
#include <string>

#include "vorad32.h"

namespace vorad::scan {

struct ParsedTarget {
  bool ok = false;
  SearchAddress target = {0, 0, 0};
  std::string error;  // when not ok
};

// "a.b.c.d" (a host), "a.b.c.d/len" or "a.b.c.d/m.m.m.m" (a network); with `discover_mask` the
// text is a network address whose mask the search learns.
ParsedTarget ParseTarget(const std::string& text, bool discover_mask);

// Adds the target to the library's list: 0, or the library's status for it.
uint16_t AddTarget(const SearchAddress& target);

// What a status of AddSearchAddress means for this target, for a person.
std::string RejectionMessage(const std::string& text, const SearchAddress& target, uint16_t status);

bool ParseDotted(const std::string& text, uint32_t* address);
std::string Dotted(uint32_t address);

}  // namespace vorad::scan

#endif
