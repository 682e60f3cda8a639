#pragma once
// The device's default I/O queue and its device I/O control dispatch: each
// control code ends in one method of the manager, and the request completes
// with its status and the bytes placed in the output.
#include "platform/driver_framework.h"
#include "platform/types.h"

// Creates the parallel default queue of the device.
NTSTATUS CreateDefaultQueue(WDFDEVICE device);
void EvtIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t outputBufferLength, size_t inputBufferLength,
                        ULONG ioControlCode);
// Only traces: the request is neither acknowledged nor completed here.
void EvtIoStop(WDFQUEUE queue, WDFREQUEST request, ULONG actionFlags);
