#pragma once
// The controller as the host side sees it. Every operation answers with a
// status and lets no exception out; buffers are borrowed for the call only.
// Without an applied configuration Arm, Disarm and Verify answer 0xC0000001
// and Reset answers 0.
#include <cstdint>

#include "platform/types.h"
#include "quorane/set_armed_record.h"

class IQvControl {
public:
    virtual ~IQvControl() = 0;
    virtual NTSTATUS Arm(const SetArmedRecord* record) = 0;
    virtual NTSTATUS Disarm(const SetArmedRecord* record) = 0;
    virtual NTSTATUS Reset() = 0;
    virtual NTSTATUS UpdateQvConfiguration(const uint8_t* data, uint64_t size) = 0;
    virtual NTSTATUS UpdateMicGeoConfiguration(const uint8_t* data, uint64_t size) = 0;
    virtual NTSTATUS UpdatePPConfiguration(const uint8_t* data, uint64_t size) = 0;
    virtual NTSTATUS UpdateReferenceWovConfiguration(const uint8_t* data, uint64_t size) = 0;
    virtual NTSTATUS UpdateWovConfiguration(const uint8_t* data, uint64_t size) = 0;
    virtual NTSTATUS Verify(const uint8_t* input, uint64_t inputSize, uint8_t* output, uint64_t outputSize,
                            uint64_t* bytesReturned) = 0;
    virtual NTSTATUS GetParameter(const uint8_t* request, uint64_t requestSize, uint8_t* reply, uint64_t replySize,
                                  uint64_t* bytesReturned) = 0;
};

inline IQvControl::~IQvControl() = default;
