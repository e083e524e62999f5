// Where a target address lies as the host sees it, which decides what a probe of it costs: the
// host's own addresses cost nothing, an address on an attached link costs the host a neighbour
// resolution, an address beyond a router costs that router one.
#ifndef VORAD_SEARCH_ADDRESS_REACH_H
#define VORAD_SEARCH_ADDRESS_REACH_H

#include <cstdint>
#include <vector>

#include "platform/link.h"

namespace vorad {

enum class Reach : uint8_t { kLocal, kOnLink, kBeyond };

class AddressReach {
 public:
  // The system's own view: its routes where it tells them, else its attached networks.
  static AddressReach FromSystem();
  // With the routes known, an address is local when the longest route that holds it in the table
  // of local addresses is a local one, or else the longest of the main table is; on the link
  // when that route leaves without a router by an interface that resolves by ARP; beyond
  // otherwise (a router, a link without resolution, no route). Without them: loopback and the
  // attached networks' own addresses are local, the rest of an attached network is on the link,
  // everything else beyond.
  AddressReach(std::vector<platform::Route> routes, bool routes_known,
               std::vector<platform::AttachedNetwork> networks);

  Reach Of(uint32_t address) const;  // host order

 private:
  const platform::Route* Longest(uint32_t address, bool local_table) const;

  std::vector<platform::Route> routes_;  // the longest prefixes first
  bool routes_known_;
  std::vector<platform::AttachedNetwork> networks_;
};

}  // namespace vorad

#endif
