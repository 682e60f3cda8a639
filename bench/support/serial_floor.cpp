#include "bench/support/serial_floor.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>

#include "bench/support/verify_client.h"
#include "engines/control/preprocessing_control.h"
#include "engines/control/wake_word_control.h"

namespace bench {
namespace ppc = engine_control::preprocessing;
namespace wwc = engine_control::wake_word;

// What the system set up, as the records show it: its live preprocessing
// context and its live wake-word instances.
struct SerialFloor::SystemEngines {
    ppc::ContextRecord context;
    std::vector<wwc::InstanceRecord> instances;
};

// Handed by reference to the engine's create call. Each instance gets its own, held in configs_
// until after the destructor has released the instances.
class SerialFloor::Config : public IWoVEngineBaseConfig {
public:
    uint32_t GetVersion() const override { return 1; }
    OZLLogger::ILogger* GetLogger() const override { return nullptr; }
    uint32_t GetSelfTriggerTimeout10ms() const override { return 20; }
};

namespace {

const char kWakeWordVariant[] = "WakeWordEngine";
const char kPreprocessingVariant[] = "KalvoXEQPreprocStreamer";

void IgnoreLog(void*, int32_t, const char*, ...) {}
void IgnoreVLog(void*, int32_t, const char*, va_list) {}

// The system's live context and instances of the default libraries.
bool ReadSystem(const std::vector<ppc::ContextRecord>& contexts, const std::vector<wwc::InstanceRecord>& instances,
                ppc::ContextRecord* context, std::vector<wwc::InstanceRecord>* live)
{
    // A record counts as live when it was set up and never released. If several contexts qualify,
    // the last one is taken; the instances keep the order of the records.
    bool found = false;
    for (const ppc::ContextRecord& record : contexts) {
        if (record.variant == kPreprocessingVariant && record.initialized && record.releaseCount == 0) {
            *context = record;
            found = true;
        }
    }
    live->clear();
    for (const wwc::InstanceRecord& record : instances) {
        if (record.variant == kWakeWordVariant && record.created && record.releaseCount == 0) {
            live->push_back(record);
        }
    }
    return found && !live->empty();
}

// Bytes in one chunk of chunk10ms units of 10 ms. At 16000 samples per second, 8 bytes per frame
// and one unit, this is 160 * 8 * 1 = 1280.
uint64_t ChunkBytes(const tWAVEFORMATEX& format, uint64_t chunk10ms)
{
    return static_cast<uint64_t>(format.nSamplesPerSec / 100) * format.nBlockAlign * chunk10ms;
}

// Returns null for a missing name and notes only the first one in error, so a caller can resolve a
// whole table and check error once at the end.
template <typename Function>
Function Resolve(void* library, const char* name, std::string* error)
{
    void* address = dlsym(library, name);
    if (address == nullptr && error->empty()) {
        *error = std::string("missing entry point ") + name;
    }
    return reinterpret_cast<Function>(address);
}

} // namespace

// Keeps references to capture and reference, not copies, so both vectors must outlive this object.
SerialFloor::SerialFloor(const std::function<void()>& verifyOnce, const std::vector<uint8_t>& capture,
                         const std::vector<uint8_t>& reference)
    : capture_(capture), reference_(reference)
{
    SystemEngines before;
    SystemEngines after;
    if (!ReadSystem(ppc::Contexts(), wwc::Instances(), &before.context, &before.instances)) {
        error_ = "the system's engines are not in the records";
        return;
    }
    verifyOnce();
    // The counts below are differences between two readings, which mean something only if both
    // describe the same engines. A context with another number, or another count of instances,
    // therefore ends the set-up.
    if (!ReadSystem(ppc::Contexts(), wwc::Instances(), &after.context, &after.instances) ||
        after.context.number != before.context.number || after.instances.size() != before.instances.size()) {
        error_ = "the system's engines changed during a Verify";
        return;
    }
    calls_.process = after.context.processCalls - before.context.processCalls;
    calls_.residual = after.context.residualCalls - before.context.residualCalls;
    calls_.preprocessingResets = after.context.resetCount - before.context.resetCount;
    calls_.phrases = static_cast<uint32_t>(after.instances.size());
    // The first instance stands for all phrases: its counts are replayed on each of the floor's
    // instances.
    const wwc::InstanceRecord& first = after.instances.front();
    const wwc::InstanceRecord& firstBefore = before.instances.front();
    calls_.verifyPerPhrase = static_cast<uint32_t>(first.chunks.size() - firstBefore.chunks.size());
    calls_.levelChangesPerPhrase = static_cast<uint32_t>(first.levelChanges.size() - firstBefore.levelChanges.size());
    calls_.wakeWordResetsPerPhrase = first.resetCount - firstBefore.resetCount;
    // This also guards the back() calls below: when verifyPerPhrase is not zero, the first
    // instance has recorded chunks during the Verify.
    if (calls_.process == 0 || calls_.verifyPerPhrase == 0) {
        error_ = "the Verify made no engine calls";
        return;
    }
    primaryChunkBytes_ = first.chunks.back().primarySize;
    referenceChunkBytes_ = first.chunks.back().referenceSize;
    if (LoadLibraries() && SetUpPreprocessing(after)) {
        SetUpWakeWord(after);
    }
}

SerialFloor::~SerialFloor()
{
    // Instances and context go first, because their release functions live in the libraries that
    // are closed afterwards. The null checks let this run after a set-up that stopped halfway.
    for (void* instance : instances_) {
        wwe_.release(instance);
    }
    if (context_ != nullptr) {
        pp_.release(context_);
    }
    if (wakeWordLibrary_ != nullptr) {
        dlclose(wakeWordLibrary_);
    }
    if (preprocessingLibrary_ != nullptr) {
        dlclose(preprocessingLibrary_);
    }
}

bool SerialFloor::LoadLibraries()
{
    const std::filesystem::path folder = OutputFolder();
    // RTLD_NOW binds the library's symbols during the load, so that no lazy binding falls into the
    // timed calls of Run.
    preprocessingLibrary_ = dlopen((folder / (std::string(kPreprocessingVariant) + ".dll")).c_str(), RTLD_NOW);
    wakeWordLibrary_ = dlopen((folder / (std::string(kWakeWordVariant) + ".dll")).c_str(), RTLD_NOW);
    if (preprocessingLibrary_ == nullptr || wakeWordLibrary_ == nullptr) {
        error_ = "the stand-in libraries cannot be loaded";
        return false;
    }
    pp_.getSize = Resolve<PreProcLibrary::GetSizeFunction>(preprocessingLibrary_, PreProcLibrary::kGetSize, &error_);
    pp_.initializeWithLog = Resolve<PreProcLibrary::InitializeWithLogFunction>(
        preprocessingLibrary_, PreProcLibrary::kInitializeWithLog, &error_);
    pp_.setConfig =
        Resolve<PreProcLibrary::SetConfigFunction>(preprocessingLibrary_, PreProcLibrary::kSetConfig, &error_);
    pp_.process = Resolve<PreProcLibrary::ProcessFunction>(preprocessingLibrary_, PreProcLibrary::kProcess, &error_);
    pp_.residual = Resolve<PreProcLibrary::GetResidualDataFunction>(preprocessingLibrary_,
                                                                    PreProcLibrary::kGetResidualData, &error_);
    pp_.reset = Resolve<PreProcLibrary::ResetFunction>(preprocessingLibrary_, PreProcLibrary::kReset, &error_);
    pp_.release = Resolve<PreProcLibrary::ReleaseFunction>(preprocessingLibrary_, PreProcLibrary::kRelease, &error_);
    wwe_.create = Resolve<WoVEngine::CreateWoVEngineInstanceFunction>(wakeWordLibrary_,
                                                                      WoVEngine::kCreateWoVEngineInstance, &error_);
    wwe_.release = Resolve<WoVEngine::ReleaseWoVEngineInstanceFunction>(
        wakeWordLibrary_, WoVEngine::kReleaseWoVEngineInstance, &error_);
    wwe_.update =
        Resolve<WoVEngine::UpdateConfigurationFunction>(wakeWordLibrary_, WoVEngine::kUpdateConfiguration, &error_);
    wwe_.verify = Resolve<WoVEngine::VerifyFunction>(wakeWordLibrary_, WoVEngine::kVerify, &error_);
    wwe_.reset = Resolve<WoVEngine::ResetFunction>(wakeWordLibrary_, WoVEngine::kReset, &error_);
    wwe_.levelChanged = Resolve<WoVEngine::OnReferenceSignalLevelChangedFunction>(
        wakeWordLibrary_, WoVEngine::kOnReferenceSignalLevelChanged, &error_);
    // Works as the result of all the lookups above because the constructor gets here only with
    // error_ still empty.
    return error_.empty();
}

bool SerialFloor::SetUpPreprocessing(const SystemEngines& system)
{
    const ppc::ContextRecord& record = system.context;
    PreProcConfig config{};
    config.inputFormat = &record.inputFormat;
    config.outputFormat = &record.outputFormat;
    config.micChannels = record.micChannels;
    config.chunkSize10ms = record.chunkSize10ms;
    config.reserved2 = 1;
    uint32_t size = 0;
    if (pp_.getSize(&config, &size) != 0 || size == 0) {
        error_ = "the floor's preprocessing context has no size";
        return false;
    }
    // The library states how much memory its context needs and the floor owns it. context_ points
    // into this vector, so it must not be resized while the context is in use.
    contextMemory_.assign(size, 0);
    context_ = contextMemory_.data();
    callbacks_ = PreProcLogCallbacks{0, &IgnoreLog, &IgnoreVLog};
    if (pp_.initializeWithLog(&context_, &config, &callbacks_) != 0 ||
        pp_.setConfig(context_, record.configuration.data(), static_cast<uint32_t>(record.configuration.size())) !=
            0) {
        error_ = "the floor's preprocessing context cannot be set up";
        context_ = nullptr;
        return false;
    }
    inputChunkBytes_ = ChunkBytes(record.inputFormat, record.chunkSize10ms);
    outputChunkBytes_ = ChunkBytes(record.outputFormat, record.chunkSize10ms);
    // Room for one chunk per process call, one per residual call and 8 spare. With 200 process and
    // 2 residual calls that is 210 chunks, so the process calls in Run cannot run past the end.
    output_.assign(outputChunkBytes_ * (calls_.process + calls_.residual + 8), 0);
    return true;
}

bool SerialFloor::SetUpWakeWord(const SystemEngines& system)
{
    for (const wwc::InstanceRecord& record : system.instances) {
        configs_.push_back(std::make_unique<Config>());
        void* instance = nullptr;
        if (wwe_.create(instance, *configs_.back()) < 0 || instance == nullptr) {
            error_ = "the floor's wake-word instance cannot be created";
            return false;
        }
        // Stored before the configuration is applied, so that the destructor releases the instance
        // even if update refuses.
        instances_.push_back(instance);
        const uint64_t size = record.configuration.size();
        if (wwe_.update(instance, record.primaryFormat, record.referenceFormat, record.configuration.data(), size) <
            0) {
            error_ = "the floor's wake-word instance refuses the configuration";
            return false;
        }
    }
    return true;
}

void SerialFloor::Run()
{
    // The counts do not say when the resets and level changes came during the request, so they are
    // all made before the first chunk.
    for (uint32_t reset = 0; reset < calls_.preprocessingResets; ++reset) {
        pp_.reset(context_);
    }
    for (void* instance : instances_) {
        for (uint32_t reset = 0; reset < calls_.wakeWordResetsPerPhrase; ++reset) {
            wwe_.reset(instance);
        }
        const SignalLevel level = SignalLevel::NonSilence;
        for (uint32_t change = 0; change < calls_.levelChangesPerPhrase; ++change) {
            const uint64_t position = change;
            wwe_.levelChanged(instance, level, position);
        }
    }
    uint64_t produced = 0;
    // Whole chunks only. The rounds below wrap round these counts, so a request with more calls
    // than the audio has chunks starts again from the beginning.
    const uint64_t captureChunks = capture_.size() / inputChunkBytes_;
    const uint64_t referenceChunks = reference_.size() / referenceChunkBytes_;
    // The two counts may differ. With 200 process and 203 verify calls there are 203 rounds, and
    // the last three only verify.
    const uint32_t rounds = std::max(calls_.process, calls_.verifyPerPhrase);
    for (uint32_t round = 0; round < rounds; ++round) {
        if (round < calls_.process) {
            const PreProcProcessBlock block{0, 0, capture_.data() + (round % captureChunks) * inputChunkBytes_, 0};
            pp_.process(context_, &block, output_.data() + produced);
            produced += outputChunkBytes_;
        }
        // Follows the last process call. The first residual call passes no buffer and yields the
        // number of chunks left; the second fetches them, if the system also made more than one
        // call and they fit in output_.
        if (round + 1 == calls_.process && calls_.residual > 0) {
            uint32_t count = 0;
            pp_.residual(context_, nullptr, &count);
            if (calls_.residual > 1 && count > 0 && produced + count * outputChunkBytes_ <= output_.size()) {
                pp_.residual(context_, output_.data() + produced, &count);
                produced += count * outputChunkBytes_;
            }
        }
        if (round < calls_.verifyPerPhrase) {
            // Verification reads the output from its start, after this round's process call has
            // written. The offset stops at the last full primary chunk: with 67200 bytes of output
            // and chunks of 320, it never exceeds 66880. output_ must hold at least one such
            // chunk, or the unsigned subtraction would wrap.
            const uint64_t primaryOffset =
                std::min<uint64_t>(round * primaryChunkBytes_, output_.size() - primaryChunkBytes_);
            const uint8_t* primary = output_.data() + primaryOffset;
            const uint8_t* reference = reference_.data() + (round % referenceChunks) * referenceChunkBytes_;
            for (void* instance : instances_) {
                // A fresh status for each call, so that no instance starts from the result of the
                // one before.
                _Kalv_QV_Verify_Status status = DefaultVerifyStatus();
                wwe_.verify(instance, primary, primaryChunkBytes_, reference, referenceChunkBytes_, status);
            }
        }
    }
}

} // namespace bench
