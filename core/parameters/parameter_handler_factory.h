#pragma once
// Makes one handler per parameter context that a preprocessing engine's
// library reports.
#include <memory>
#include <vector>

#include "core/parameters/parameter_handler.h"
#include "core/preprocessing/pp_engine.h"

class ParameterHandlerFactory {
public:
    ParameterHandlerFactory() = default;
    virtual ~ParameterHandlerFactory() = default;

    ParameterHandlerFactory(const ParameterHandlerFactory&) = delete;
    ParameterHandlerFactory& operator=(const ParameterHandlerFactory&) = delete;

    // Replaces *handlers with the new handlers; a context whose id cannot be
    // read is skipped. 0xC0000001, and no handler, when the library cannot
    // tell how many contexts it has or reports more than 1024.
    virtual NTSTATUS CreateHandlers(PpEngine* engine, std::vector<std::unique_ptr<ParameterHandler>>* handlers);
};
