#pragma once
// The serial floor of a Verify: the engine calls that the system made for one
// request, made again one after another on the calling thread, straight into
// the stand-in libraries with contexts and instances of the floor's own,
// configured as the system configured its own. Its time is what the request
// costs when nothing runs in parallel and the system adds nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorane/preprocessing_library.h"
#include "quorane/wake_word_engine.h"

namespace bench {

// How many engine calls one request made, read from the control library's
// records around one Verify.
struct EngineCalls {
    uint32_t process = 0;
    uint32_t residual = 0;
    uint32_t preprocessingResets = 0;
    uint32_t verifyPerPhrase = 0;
    uint32_t levelChangesPerPhrase = 0;
    uint32_t wakeWordResetsPerPhrase = 0;
    uint32_t phrases = 0;
};

class SerialFloor {
public:
    // Runs verifyOnce (one Verify of the system over capture) between two
    // readings of the records, and sets up the floor's own engines like the
    // system's. Ready() tells whether that worked.
    SerialFloor(const std::function<void()>& verifyOnce, const std::vector<uint8_t>& capture,
                const std::vector<uint8_t>& reference);
    ~SerialFloor();
    SerialFloor(const SerialFloor&) = delete;
    SerialFloor& operator=(const SerialFloor&) = delete;

    bool Ready() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    const EngineCalls& Calls() const { return calls_; }

    // The engine calls of one request.
    void Run();

private:
    struct SystemEngines;
    bool LoadLibraries();
    bool SetUpPreprocessing(const SystemEngines& system);
    bool SetUpWakeWord(const SystemEngines& system);

    struct PreprocessingEntries {
        PreProcLibrary::GetSizeFunction getSize = nullptr;
        PreProcLibrary::InitializeWithLogFunction initializeWithLog = nullptr;
        PreProcLibrary::SetConfigFunction setConfig = nullptr;
        PreProcLibrary::ProcessFunction process = nullptr;
        PreProcLibrary::GetResidualDataFunction residual = nullptr;
        PreProcLibrary::ResetFunction reset = nullptr;
        PreProcLibrary::ReleaseFunction release = nullptr;
    };
    struct WakeWordEntries {
        WoVEngine::CreateWoVEngineInstanceFunction create = nullptr;
        WoVEngine::ReleaseWoVEngineInstanceFunction release = nullptr;
        WoVEngine::UpdateConfigurationFunction update = nullptr;
        WoVEngine::VerifyFunction verify = nullptr;
        WoVEngine::ResetFunction reset = nullptr;
        WoVEngine::OnReferenceSignalLevelChangedFunction levelChanged = nullptr;
    };
    class Config;

    const std::vector<uint8_t>& capture_;
    const std::vector<uint8_t>& reference_;
    std::string error_;
    EngineCalls calls_;
    void* preprocessingLibrary_ = nullptr;
    void* wakeWordLibrary_ = nullptr;
    PreprocessingEntries pp_;
    WakeWordEntries wwe_;
    std::vector<uint8_t> contextMemory_;
    void* context_ = nullptr;
    PreProcLogCallbacks callbacks_{};
    uint64_t inputChunkBytes_ = 0;
    uint64_t outputChunkBytes_ = 0;
    std::vector<uint8_t> output_;
    uint64_t primaryChunkBytes_ = 0;
    uint64_t referenceChunkBytes_ = 0;
    std::vector<std::unique_ptr<Config>> configs_;
    std::vector<void*> instances_;
};

} // namespace bench
