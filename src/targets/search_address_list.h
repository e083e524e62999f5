// The ordered targets of the next search.
#ifndef VORAD_TARGETS_SEARCH_ADDRESS_LIST_H
#define VORAD_TARGETS_SEARCH_ADDRESS_LIST_H

#include <cstdint>
#include <list>

#include "vorad32.h"

namespace vorad {

// Front to back is the order in which a search visits the targets. A list keeps every entry in
// place while the search rewrites entries and inserts new ones at the front during its walks.
std::list<SearchAddress>& SearchAddressList();

// The mask of the address's class: /8, /16 or /24; 0 for classes D and E.
uint32_t NaturalMask(uint32_t address);

// 0, AD_ERR_ADDRESS or AD_ERR_MASK.
uint16_t ValidateSearchAddress(const SearchAddress& entry);

// AddSearchAddress with a buffer of this one entry and no echo, as the search adds its own
// targets; a target that validation refuses is simply not added.
void AddOneSearchAddress(const SearchAddress& entry);

// Whether an entry with the same address (mask and type aside, unless `exactly`) is listed.
bool IsSearchAddressListed(const SearchAddress& entry, bool exactly = false);

void ClearSearchAddresses();

// Counts the changes of the list (entries added, deleted or cleared): a reader that kept what it
// saw of the list knows it unchanged while the count stays.
uint64_t SearchAddressListVersion();

// The work of the exported AddSearchAddress and DeleteSearchAddress. A delete of N entries costs
// N log N and one walk of the list, at most.
uint16_t AddSearchAddresses(const SearchAddressBuffer* targets, EchoCallback echo);
uint16_t DeleteSearchAddresses(const SearchAddressBuffer* targets);

}  // namespace vorad

#endif
