#pragma once
// Turns one configuration into a processing graph.
#include <memory>

#include "core/config/qv_configuration.h"
#include "core/diagnostics/i_diagnostics_factory.h"
#include "core/pipeline/verification_pipeline.h"
#include "platform/types.h"

class ParameterHandlerRegistry;

class IModuleGraphBuilder {
public:
    virtual ~IModuleGraphBuilder() = default;
    // The entries of configuration are borrowed for the call. On success
    // *pipeline holds the new pipeline; on failure it is left as it was.
    virtual NTSTATUS Build(const QvConfiguration& configuration, const void* micGeometry,
                           ParameterHandlerRegistry* registry, IDiagnosticsFactory* diagnostics,
                           std::unique_ptr<VerificationPipeline>* pipeline) = 0;
};
