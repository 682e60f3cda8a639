#pragma once
// One context of the preprocessing library for one vendor: owns the context
// memory, configures the library, feeds it one chunk per call (or, once per
// stream, every buffered frame in one burst), drops the library's delayed
// start from the output and flushes what it still holds at the end of a
// stream. Takes no lock: the preprocessing module calls Process and Reset
// under its processing lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/preprocessing/pre_proc_dll_wrapper.h"
#include "foundation/memory_block.h"
#include "quorane/preprocessing_library.h"
#include "quorane/speech_metadata.h"

class PpEngine {
public:
    using MetadataSource = std::function<const KalvoSpeechMetadataEx&()>;

    // burstMask: "BurstProcessingMask"; metadata: the capture ring's current
    // speech metadata, read when a burst needs the key-phrase positions.
    PpEngine(PreProcDllWrapper* wrapper, const GUID& vendor, uint32_t burstMask, const MetadataSource& metadata);
    virtual ~PpEngine();

    PpEngine(const PpEngine&) = delete;
    PpEngine& operator=(const PpEngine&) = delete;

    virtual const GUID& GetModuleId();
    // Creates, initialises and configures a context with the library
    // configuration data; 0, 1 (no context could be made) or the library's result.
    virtual int32_t Initialize(const PreProcConfig* config, const uint8_t* data, const uint32_t* size);
    // With data: *size unread capture bytes, of which one chunk (or in a burst
    // every whole 10-ms frame) is consumed. With data null: flush. 0, 1
    // without a context or with nothing to flush (see HoldsOutput), 2 for
    // less than one chunk, 3 for a flush larger than the output capacity,
    // else the library's result. *out keeps its storage from call to call.
    virtual int32_t Process(const uint8_t* data, const uint64_t* size, std::vector<uint8_t>* out,
                            uint64_t* consumed);
    virtual int32_t GetLatency(uint32_t* latencyMs);
    // Starts a new stream.
    virtual int32_t Reset();
    virtual int32_t GetContextCount(uint32_t* count);
    virtual int32_t GetContextId(uint32_t index, GUID* id);
    virtual int32_t GetContext(const GUID* id, void* buffer, uint32_t* size);
    // Whether the library holds delayed output of this stream that a flush
    // would deliver: something has come out of it since the stream began and
    // it has a latency. The one rule for "nothing to flush".
    virtual bool HoldsOutput();

    // The most output bytes one call may deliver: what the receiving ring can
    // hold. A flush the library sizes beyond it is refused.
    void SetOutputCapacity(uint64_t bytes);

private:
    int32_t SetConfig(const uint8_t* data, const uint32_t* size);
    void UpdateLatency();
    int32_t ProcessChunk(const uint8_t* data, const uint64_t* size, std::vector<uint8_t>* out, uint64_t* consumed);
    bool CheckBurstConditions(const PreProcProcessBlock& block, const uint64_t* size, PreProcBurstParams* params);
    int32_t ProcessBurst(const PreProcBurstParams& params, std::vector<uint8_t>* out, uint64_t* consumed);
    void SkipLatency(std::vector<uint8_t>* out);
    int32_t Flush(std::vector<uint8_t>* out);
    bool FitsOutput(uint64_t bytes) const;
    void ReleaseContext();

    PreProcLogCallbacks logCallbacks_;
    GUID vendor_;
    uint32_t burstMask_;
    MetadataSource metadata_;
    PreProcDllWrapper* wrapper_;
    std::unique_ptr<MemoryBlock> context_;
    // What the library was given as its context; it may replace it at initialisation.
    void* contextPointer_ = nullptr;
    uint32_t chunkInputBytes_ = 0;
    uint32_t chunkOutputBytes_ = 0;
    uint32_t latency_ = 0;
    int32_t bytesToSkip_ = 0;
    int32_t inputLatencyBytes_ = 0;
    int32_t outputLatencyBytes_ = 0;
    uint32_t inputBytesPer10ms_ = 0;
    uint32_t outputBytesPer10ms_ = 0;
    uint64_t outputCapacity_;
    bool contextReady_ = false;
    bool burstPending_ = false;
};
