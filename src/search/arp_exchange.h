// ARP requests and replies on one interface's packet socket, through the ARP codec.
#ifndef VORAD_SEARCH_ARP_EXCHANGE_H
#define VORAD_SEARCH_ARP_EXCHANGE_H

#include <cstddef>
#include <cstdint>

#include "platform/link.h"
#include "platform/result.h"

namespace vorad {

// Broadcasts who-has `address` (host order) from the interface's own address and hardware
// address.
platform::SysResult SendArpRequest(platform::ArpSocket& socket, uint32_t address);

// Reads the packets waiting, at most kMaxArpPacketsPerTake of them and at most `capacity`
// replies, and stores the addresses (host order) of the replies to us; every other packet is
// dropped unseen. Ok when nothing more waits.
constexpr std::size_t kMaxArpPacketsPerTake = 256;
platform::SysResult TakeArpReplies(platform::ArpSocket& socket, uint32_t* answered,
                                   std::size_t capacity, std::size_t* count);

}  // namespace vorad

#endif
