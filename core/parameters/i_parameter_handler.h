#pragma once
// Answers GetParameter requests for one GUID. The request and the reply lie
// in the caller's buffers, at any alignment.
#include "platform/types.h"
#include "quorane/get_parameter_reply.h"
#include "quorane/get_parameter_request.h"

class IParameterHandler {
public:
    virtual ~IParameterHandler() = default;
    virtual const GUID& GetModuleId() = 0;
    // reply->Size holds the room of the data area on entry.
    virtual NTSTATUS GetParameter(const GetParameterRequest* request, GetParameterReply* reply) = 0;
};
