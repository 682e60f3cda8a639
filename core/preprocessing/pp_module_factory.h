#pragma once
// Makes preprocessing modules over the loaded libraries of its wrapper
// factory, which it owns: destroying the factory unloads the libraries.
// Used on the thread that builds a graph; takes no lock.
#include <memory>

#include "core/buffers/i_circular_buffer_factory.h"
#include "core/diagnostics/i_diagnostics_factory.h"
#include "core/parameters/parameter_handler_factory.h"
#include "core/preprocessing/i_pp_module_factory.h"
#include "core/preprocessing/i_preprocessing_wrapper_factory.h"
#include "foundation/i_settings_provider.h"

class PpModuleFactory : public IPpModuleFactory {
public:
    PpModuleFactory(std::unique_ptr<IPreprocessingWrapperFactory>&& wrappers,
                    std::unique_ptr<ParameterHandlerFactory>&& handlerFactory, ICircularBufferFactory* rings,
                    ISettingsProvider* settings, IDiagnosticsFactory* diagnostics);
    // The handler factory goes first, then the libraries.
    ~PpModuleFactory() override = default;

    PpModuleFactory(const PpModuleFactory&) = delete;
    PpModuleFactory& operator=(const PpModuleFactory&) = delete;

    NTSTATUS Create(WovCircularBuffer* capture, const tWAVEFORMATEX* captureFormat, const tWAVEFORMATEX* outputFormat,
                    const uint8_t* headerBytes, const WovFormatDescriptor* descriptor, const QvConfigEntry* entry,
                    IErrorSink* errorSink, const void* micGeometry, IParameterHandlerRegistry* registry,
                    std::unique_ptr<PpModule>* out) override;

private:
    std::unique_ptr<IPreprocessingWrapperFactory> wrappers_;
    std::unique_ptr<ParameterHandlerFactory> handlerFactory_;
    ICircularBufferFactory* rings_;
    IDiagnosticsFactory* diagnostics_;
    ISettingsProvider* settings_;
};
