#pragma once
// Finds the handler of a GetParameter request by the request's GUID.
#include <cstdint>

#include "core/parameters/i_parameter_handler.h"
#include "platform/types.h"

class IParameterHandlerRegistry {
public:
    virtual ~IParameterHandlerRegistry() = default;
    // 0xC0000001 when a handler of that GUID is registered already.
    virtual NTSTATUS Register(IParameterHandler* handler) = 0;
    virtual void Unregister(IParameterHandler* handler) = 0;
    // request: a GetParameterRequest of requestSize bytes; reply: a
    // GetParameterReply of replySize bytes; *bytesReturned: what the reply
    // holds when the answer is not an error.
    virtual NTSTATUS GetParameter(const uint8_t* request, uint64_t requestSize, uint8_t* reply, uint64_t replySize,
                                  uint64_t* bytesReturned) = 0;
};
