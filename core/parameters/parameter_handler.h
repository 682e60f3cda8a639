#pragma once
// A handler that checks a request's GUID and parameter id and leaves the
// answer to its subclass.
#include <cstdint>
#include <set>

#include "core/parameters/i_parameter_handler.h"

class ParameterHandler : public IParameterHandler {
public:
    ParameterHandler(const GUID& moduleId, const std::set<uint32_t>& supportedIds);
    ~ParameterHandler() override = default;

    ParameterHandler(const ParameterHandler&) = delete;
    ParameterHandler& operator=(const ParameterHandler&) = delete;

    const GUID& GetModuleId() override;
    NTSTATUS GetParameter(const GetParameterRequest* request, GetParameterReply* reply) override;
    // Called only for a request of this GUID and a supported id.
    virtual NTSTATUS HandleParameter(const GetParameterRequest* request, GetParameterReply* reply) = 0;

private:
    GUID moduleId_;
    std::set<uint32_t> supportedIds_;
};
