// The SNMP community name that every device record carries, read from the machine settings.
#ifndef VORAD_FRAME_COMMUNITY_NAME_H
#define VORAD_FRAME_COMMUNITY_NAME_H

#include <cstddef>

namespace vorad {

constexpr std::size_t kCommunityNameSize = 80;
constexpr char kDefaultCommunityName[] = "mirtle";
constexpr char kCommunityNameKey[] = "SOFTWARE\\Vorantu\\Tarnwatch\\RURAR";
constexpr char kCommunityNameValue[] = "DefaultCommunityName";

// Fills the buffer with the configured name, or the default when none can be read; the buffer
// is always zero-terminated.
void ReadCommunityName(char (&name)[kCommunityNameSize]);

// The name that records carry: the one read at the latest Startup, empty before the first.
void SetCommunityName(const char* name);
void CopyCommunityName(char (&name)[kCommunityNameSize]);

}  // namespace vorad

#endif
