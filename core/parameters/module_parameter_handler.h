#pragma once
// Answers parameter 0 of one context of the preprocessing library with the
// context's data. The preprocessing module owns both the engine and this
// handler and destroys the handler first.
#include "core/parameters/parameter_handler.h"
#include "core/preprocessing/pp_engine.h"

class ModuleParameterHandler : public ParameterHandler {
public:
    ModuleParameterHandler(const GUID& contextId, PpEngine* engine);
    ~ModuleParameterHandler() override = default;

    NTSTATUS HandleParameter(const GetParameterRequest* request, GetParameterReply* reply) override;

private:
    PpEngine* engine_;
};
