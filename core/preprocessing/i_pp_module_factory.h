#pragma once
// Builds the preprocessing module of one preprocessing entry, with its
// engine and output ring.
#include <cstdint>
#include <memory>

#include "core/buffers/wov_circular_buffer.h"
#include "core/parameters/i_parameter_handler_registry.h"
#include "core/preprocessing/pp_module.h"
#include "core/results/i_error_sink.h"
#include "platform/types.h"
#include "quorane/configuration_blobs.h"

class IPpModuleFactory {
public:
    virtual ~IPpModuleFactory() = default;
    // captureFormat: the capture format (not read); outputFormat: the
    // preprocessed format; headerBytes: the configuration's bytes from
    // BufferSeconds on ([0] BufferSeconds, [1] ChunkSize10ms); entry: the
    // preprocessing entry. A module made is left in *out even when its
    // initialisation fails; *out is untouched when none was made.
    virtual NTSTATUS Create(WovCircularBuffer* capture, const tWAVEFORMATEX* captureFormat,
                            const tWAVEFORMATEX* outputFormat, const uint8_t* headerBytes,
                            const WovFormatDescriptor* descriptor, const QvConfigEntry* entry, IErrorSink* errorSink,
                            const void* micGeometry, IParameterHandlerRegistry* registry,
                            std::unique_ptr<PpModule>* out) = 0;
};
