#pragma once
// Pulls the capture stream out of the capture ring chunk by chunk, keeps the
// reference channels (the last channels of each frame) converted to the
// output width in a ring of its own, and tells its listeners when the
// reference changes between silence and non-silence.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/buffers/i_circular_buffer.h"
#include "core/reference/i_bit_depth_converter.h"
#include "core/reference/i_buffer_processing_module.h"
#include "core/reference/i_signal_level_detector.h"
#include "core/reference/signal_level.h"
#include "core/results/i_error_sink.h"
#include "platform/types.h"

class ReferenceBuffer : public IBufferProcessingModule {
public:
    // {E195C1BE-F293-41AF-8717-81487F35270C}
    static constexpr GUID kModuleId = {0xE195C1BE, 0xF293, 0x41AF, {0x87, 0x17, 0x81, 0x48, 0x7F, 0x35, 0x27, 0x0C}};

    using Listener = std::function<void(SignalLevel, uint32_t)>;

    ReferenceBuffer(std::unique_ptr<ICircularBuffer>&& ring, std::unique_ptr<ISignalLevelDetector>&& detector,
                    std::unique_ptr<IBitDepthConverter>&& converter, IErrorSink* errorSink,
                    const uint32_t& samplesPerChunk);
    ReferenceBuffer(const ReferenceBuffer&) = delete;
    ReferenceBuffer& operator=(const ReferenceBuffer&) = delete;

    const GUID& GetModuleId() const override;
    // Neither stops nor waits: the pipeline stops its modules before it goes.
    ~ReferenceBuffer() override = default;
    ICircularBuffer* GetBuffer() override;
    void Process() override;
    bool Reset() override;
    void Stop() override;
    uint64_t GetReadPosition() const override;
    // The capture frames of one chunk.
    uint32_t GetSamplesPerChunk() const;

    // formats: [0] capture, [1] reference at the container width, [2]
    // preprocessed output, [3] reference at the output width. A capture
    // format the frames cannot be cut by leaves the module unconfigured.
    virtual void Configure(ICircularBuffer* input, const tWAVEFORMATEX (&formats)[4]);
    // Replaces a listener already stored under id.
    virtual void AddListener(const Listener& listener, const GUID& id);
    // GUID_NULL removes every listener.
    virtual void RemoveListener(const GUID& id);
    // Makes the output ring hold as many frames as an input ring of
    // inputCapacity bytes in these formats plus one second for the readers'
    // lag, never less than the ring the module was made with. Called while no
    // task runs and before any module is given the output ring: a new size is
    // a new ring.
    virtual void SizeBuffer(const uint64_t& inputCapacity, const tWAVEFORMATEX (&formats)[4]);

private:
    void ProcessChunks();
    NTSTATUS WriteReferenceChannels(const uint8_t* data, uint32_t length);
    void Report(NTSTATUS status, const std::string& message);

    ICircularBuffer* input_ = nullptr;
    std::unique_ptr<ICircularBuffer> output_;
    std::unique_ptr<ISignalLevelDetector> detector_;
    std::unique_ptr<IBitDepthConverter> converter_;
    IErrorSink* errorSink_;
    // The capacity of the ring the module was made with: SizeBuffer's floor.
    const uint64_t minimumCapacity_;
    // Held while a chunk is processed and by Reset and Stop; before the listener lock.
    std::mutex dataLock_;
    std::mutex listenerLock_;
    std::map<GUID, Listener, GuidByteLess> listeners_;
    bool configured_ = false;
    tWAVEFORMATEX formats_[4] = {};
    uint64_t readPosition_ = 0;
    uint32_t samplePosition_ = 0;
    uint32_t samplesPerChunk_;
    uint32_t chunkBytes_ = 0;
    // The reference samples of the chunk in progress, sized by Configure.
    std::vector<uint8_t> gathered_;
    // Written by Stop from the caller's thread while Process reads it.
    std::atomic<bool> stopped_{true};
};
