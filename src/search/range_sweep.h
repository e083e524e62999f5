// One target swept address by address through the bounded table of probe slots.
#ifndef VORAD_SEARCH_RANGE_SWEEP_H
#define VORAD_SEARCH_RANGE_SWEEP_H

#include <cstdint>

#include "frame/result_delivery.h"
#include "session/search_session.h"
#include "session/sweep_bounds.h"
#include "vorad32.h"

namespace vorad {

// Raises SearchFailure with AD_CANCELLED or AD_GENERAL_FAILURE. Returns the probe count of the
// mode: the AddressCount of the mask settled on, 1, or 0. Records queued meanwhile reach the
// host through `delivery` as soon as the sweep sees them, also while every slot is busy. In the
// search's last sweep the slot threads end as soon as it has no address left for them.
uint32_t RangeSweep(SearchSession& session, ResultDelivery& delivery, uint32_t mode,
                    const SearchFlags& flags, SearchAddress& entry, bool last_sweep = false);

}  // namespace vorad

#endif
