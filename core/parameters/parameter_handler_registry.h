#pragma once
// The handlers of the preprocessing modules' contexts, by GUID. The handlers
// are borrowed: their module unregisters them before destroying them. Takes
// no lock: registration and GetParameter requests never overlap.
#include <map>

#include "core/parameters/i_parameter_handler_registry.h"

class ParameterHandlerRegistry : public IParameterHandlerRegistry {
public:
    ParameterHandlerRegistry() = default;
    ~ParameterHandlerRegistry() override = default;

    ParameterHandlerRegistry(const ParameterHandlerRegistry&) = delete;
    ParameterHandlerRegistry& operator=(const ParameterHandlerRegistry&) = delete;

    NTSTATUS Register(IParameterHandler* handler) override;
    // Removes the handler only when it is the one registered under its GUID.
    void Unregister(IParameterHandler* handler) override;
    NTSTATUS GetParameter(const uint8_t* request, uint64_t requestSize, uint8_t* reply, uint64_t replySize,
                          uint64_t* bytesReturned) override;

private:
    std::map<GUID, IParameterHandler*, GuidByteLess> handlers_;
};
