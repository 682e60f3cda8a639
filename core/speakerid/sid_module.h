#pragma once
// Identifies the speaker of a phrase's detection. Every status record of the
// phrase passes through it on the way to the result waiter: the first
// detection (status 7) after a reset is identified once over the phrase's
// buffered preprocessed audio and passed on as 7 (identified) or 6 (not
// identified) with the speaker's id and score; later detections are dropped
// until the next Reset; every other record passes unchanged.
//
// The module lock is held while the record or the error goes to the sink, so
// the sink's own lock is always taken inside it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/buffers/i_circular_buffer.h"
#include "core/diagnostics/i_diagnostics_factory.h"
#include "core/diagnostics/performance_logger.h"
#include "core/results/i_verify_status_sink.h"
#include "core/speakerid/i_sid_instance.h"
#include "core/wakeword/i_data_processing_module.h"
#include "platform/types.h"
#include "quorane/verify_status.h"

class SidModule : public IDataProcessingModule, public IVerifyStatusSink {
public:
    // sink and diagnostics are not owned and must outlive the module.
    SidModule(const GUID& phraseId, IVerifyStatusSink* sink, std::unique_ptr<ISidInstance>&& instance,
              IDiagnosticsFactory* diagnostics);
    ~SidModule() override;

    SidModule(const SidModule&) = delete;
    SidModule& operator=(const SidModule&) = delete;

    const GUID& GetModuleId() override;
    // Keeps primary, the preprocessing module's output ring; true when it is set.
    bool SetBuffers(ICircularBuffer* reference, ICircularBuffer* primary) override;
    void NotifyDataAvailable(bool last) override;
    void OnReferenceSignalLevelChanged(SignalLevel level, const uint64_t& position) override;
    // Resets the engine instance and allows the next identification.
    NTSTATUS Reset() override;
    // The format of the audio in the ring and the phrase's speaker data. 0 or
    // 0xC0000001.
    virtual NTSTATUS UpdateConfiguration(const tWAVEFORMATEX& format, const uint8_t* data, const uint64_t& size);
    // The engine DLL's vendor GUID.
    virtual const GUID& GetVendorId();

    void ReportError(const GUID& moduleId, const NTSTATUS& status, const std::string& message) override;
    void OnVerifyStatus(const VerifyStatusRecord& record) override;
    void AddKeyPhrase(const GUID& phraseId) override;
    void RemoveKeyPhrase(const GUID& phraseId) override;

    // The byte offset into the stream of a position in 10-ms units, at
    // bytesPerSecond, limited to streamSize.
    static uint64_t KeyphraseOffset(uint32_t position10ms, uint32_t bytesPerSecond, uint64_t streamSize);

private:
    // Call with the module lock held. Identifies the speaker of a detection
    // and passes it on; answers the error text when it cannot.
    std::string IdentifyLocked(const VerifyStatusRecord& record);

    const GUID id_;
    const std::wstring idText_;
    std::unique_ptr<ISidInstance> instance_;
    IVerifyStatusSink* const sink_;
    IDiagnosticsFactory* const diagnostics_;
    std::shared_ptr<PerformanceLogger> performanceLogger_;
    std::mutex lock_;
    bool configured_ = false;
    bool identified_ = false;
    ICircularBuffer* ring_ = nullptr;
    tWAVEFORMATEX format_{};
};
