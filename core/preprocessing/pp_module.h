#pragma once
// Runs the capture stream of one preprocessing vendor through its engine:
// per request the unread capture bytes chunk by chunk into the module's
// output ring (and WAV dump), a notice to every listening wake-word module
// after each chunk, and at the end of a stream the padded leftover and the
// library's flush. While initialised it keeps one registered parameter
// handler per context of the library.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/buffers/i_circular_buffer.h"
#include "core/diagnostics/i_diagnostics_factory.h"
#include "core/diagnostics/i_dump_writer.h"
#include "core/diagnostics/performance_logger.h"
#include "core/parameters/i_parameter_handler_registry.h"
#include "core/parameters/parameter_handler.h"
#include "core/parameters/parameter_handler_factory.h"
#include "core/preprocessing/pp_engine.h"
#include "core/reference/i_buffer_processing_module.h"
#include "core/results/i_error_sink.h"
#include "platform/types.h"
#include "quorane/configuration_blobs.h"

class PpModule : public IBufferProcessingModule {
public:
    PpModule(ICircularBuffer* input, std::unique_ptr<ICircularBuffer>&& output, std::unique_ptr<PpEngine>&& engine,
             IErrorSink* errorSink, ParameterHandlerFactory* handlerFactory, IParameterHandlerRegistry* registry,
             IDiagnosticsFactory* diagnostics);
    PpModule(const PpModule&) = delete;
    PpModule& operator=(const PpModule&) = delete;

    // The engine's vendor.
    const GUID& GetModuleId() const override;
    ~PpModule() override;
    ICircularBuffer* GetBuffer() override;
    void Process() override;
    bool Reset() override;
    void Stop() override;
    uint64_t GetReadPosition() const override;
    // One chunk and the library's latency.
    uint64_t GetStreamEndFrames() const override;

    // data and *size: the library configuration, valid during the call;
    // descriptor: the capture format (ContainerSize in bytes); micGeometry:
    // the microphone-array geometry or null. 0, 1 when already initialised,
    // 0xC0000001 when the engine fails, or a registration failure.
    virtual NTSTATUS Initialize(const uint8_t* data, const uint64_t* size, const WovFormatDescriptor* descriptor,
                                const uint16_t* outChannels, const uint8_t* outBytesPerSample,
                                const uint32_t* chunk10ms, const void* micGeometry, uint32_t* latencyMs);
    // Called on the processing task after each chunk, with true when less
    // than one chunk is left or the stream has ended; must not call back
    // into this module.
    virtual void AddListener(const std::function<void(bool)>& listener);
    virtual void Uninitialize();

private:
    void ProcessUnread();
    bool ReadInput(const uint8_t** data, uint64_t* size, std::unique_ptr<uint8_t[]>* copy);
    void FinishStream();
    bool ProcessChunk(const uint8_t** data, uint64_t* size);
    bool RunPreprocessing(const uint8_t** data, uint64_t* size, std::vector<uint8_t>* out);
    bool WriteOutput(const std::vector<uint8_t>& out);
    bool DumpOutput(const std::vector<uint8_t>& out);
    void NotifyListeners(bool last);
    void ClearParameterHandlers();
    void Report(const std::string& message);

    ICircularBuffer* input_;
    IDiagnosticsFactory* diagnostics_;
    std::unique_ptr<IDumpWriter> dumpWriter_;
    std::unique_ptr<ICircularBuffer> output_;
    std::unique_ptr<PpEngine> engine_;
    IErrorSink* errorSink_;
    // Held while a chunk is processed and by Reset.
    std::mutex processingLock_;
    std::vector<std::function<void(bool)>> listeners_;
    bool initialized_ = false;
    uint64_t readPosition_ = 0;
    uint64_t lastWritePosition_ = 0;
    // Written by Stop on the caller's thread while Process reads it.
    std::atomic<bool> stopped_{true};
    // True from the start of a run to its end, whatever ends it; a stopped
    // run may still be inside the library, and Reset waits for neither.
    std::atomic<bool> running_{false};
    int32_t chunkBytes_ = 0;
    uint64_t streamEndFrames_ = 0;
    tWAVEFORMATEX outputFormat_ = {};
    std::shared_ptr<PerformanceLogger> performanceLogger_;
    ParameterHandlerFactory* handlerFactory_;
    IParameterHandlerRegistry* registry_;
    std::vector<std::unique_ptr<ParameterHandler>> parameterHandlers_;
    // The engine's output of one chunk, its storage kept from chunk to chunk.
    std::vector<uint8_t> chunkOutput_;
};
