// Delivery of records to the host's callback, always on the thread that runs the search.
#ifndef VORAD_FRAME_RESULT_DELIVERY_H
#define VORAD_FRAME_RESULT_DELIVERY_H

#include <cstdint>

#include "frame/result_records.h"
#include "vorad32.h"

namespace vorad {

// The callback of the running search (recorded by its set-up).
void SetResultCallback(ResultCallback callback);

// A progress record of the percentage, under the callback lock.
void DeliverProgress(int32_t percentage);
// The record alone, without the callback lock; it is released when the call returns.
void DeliverDeviceRecord(const DeviceRecordBytes& record);
// Every queued record, oldest first, until the queue is found empty.
void DrainResults();
// Every queued record, each right behind a progress record of the percentage, the two as one
// pair under the callback lock.
void DeliverQueuedWithProgress(int32_t percentage);

}  // namespace vorad

#endif
