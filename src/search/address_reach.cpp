#include "search/address_reach.h"

#include <algorithm>

namespace vorad {

namespace {

bool IsLoopback(uint32_t address) {
  return (address >> 24) == 127;
}

uint32_t MaskOf(uint8_t prefix) {
  return prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
}

}  // namespace

AddressReach AddressReach::FromSystem() {
  std::vector<platform::Route> routes;
  const bool known = platform::ReadRoutes(&routes);
  return AddressReach(std::move(routes), known, platform::AttachedNetworks());
}

AddressReach::AddressReach(std::vector<platform::Route> routes, bool routes_known,
                           std::vector<platform::AttachedNetwork> networks)
    : routes_(std::move(routes)), routes_known_(routes_known), networks_(std::move(networks)) {
  std::stable_sort(
      routes_.begin(), routes_.end(),
      [](const platform::Route& a, const platform::Route& b) { return a.prefix > b.prefix; });
}

const platform::Route* AddressReach::Longest(uint32_t address, bool local_table) const {
  for (const platform::Route& route : routes_) {
    if (route.local_table == local_table && (address & MaskOf(route.prefix)) == route.network) {
      return &route;
    }
  }
  return nullptr;
}

Reach AddressReach::Of(uint32_t address) const {
  if (IsLoopback(address)) return Reach::kLocal;
  if (!routes_known_) {
    for (const platform::AttachedNetwork& network : networks_) {
      if (network.address == address) return Reach::kLocal;
    }
    for (const platform::AttachedNetwork& network : networks_) {
      if (network.Holds(address)) return Reach::kOnLink;
    }
    return Reach::kBeyond;
  }
  const platform::Route* local = Longest(address, true);
  if (local && local->kind == platform::Route::Kind::kLocal) return Reach::kLocal;
  const platform::Route* main = Longest(address, false);
  if (!main) return Reach::kBeyond;
  switch (main->kind) {
    case platform::Route::Kind::kLocal:
      return Reach::kLocal;
    case platform::Route::Kind::kLink:
      for (const platform::AttachedNetwork& network : networks_) {
        if (network.arp && network.interface_index == main->interface_index) return Reach::kOnLink;
      }
      return Reach::kBeyond;
    default:
      return Reach::kBeyond;
  }
}

}  // namespace vorad
