// The stand-in wake-word engine: the ten entry points of the engine contract.
// It answers what the engine control library scripts, records what it is
// given there, and otherwise runs its own simple detector over the primary
// stream. Built several times from this source: the default vendor, a second
// vendor, and variants that each lack one entry point.
#include <chrono>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "engines/control/call_scope.h"
#include "engines/control/gates.h"
#include "engines/control/load_notice.h"
#include "engines/control/spin.h"
#include "engines/control/wake_word_control.h"
#include "engines/wakeword/stand_in_detector.h"
#include "quorane/wake_word_engine.h"

#define WWE_EXPORT extern "C" __attribute__((visibility("default")))

// GetVendorId and GetChunkSizeIn10Ms return references, as the contract has
// them; a reference travels as an address, which every caller reads as such.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

namespace control = engine_control::wake_word;

namespace {

const char kVariant[] = WWE_VARIANT;

struct EngineInstance {
    uint32_t number = 0;
    const IWoVEngineBaseConfig* config = nullptr;
    control::InstanceScript script;
    std::mutex lock; // the detector; level notices come from another thread
    StandInDetector detector;
    SignalLevel level = SignalLevel::Silence;
};

// The default vendor's GUID, or that of the second vendor's build.
#ifdef WWE_SECOND_VENDOR
constexpr GUID kBuiltInVendorId = {0x5E1C0A7D, 0x2B44, 0x4C8E, {0x9A, 0x31, 0x7F, 0x0D, 0x3C, 0x6B, 0x8E, 0x52}};
#else
constexpr GUID kBuiltInVendorId = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};
#endif

// The vendor GUID, fixed while the DLL is loaded.
GUID g_vendorId = kBuiltInVendorId;

// Counts the loads of this DLL in the control library.
const engine_control::LoadNotice<control::EngineScript, control::NoteLoad, control::NoteUnload,
                                 control::GetEngineScript>
    g_loadNotice(kVariant, g_vendorId);

using CallScope = engine_control::CallScope<control::Call, control::EnterCall, control::LeaveCall>;

void CallVLog(OZLLogger::ILogger* logger, const char* function, uint32_t line, uint32_t level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    logger->VLog(function, line, level, format, arguments);
    va_end(arguments);
}

void CallShortVLog(OZLLogger::ILogger* logger, uint32_t level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    logger->VLog(level, format, arguments);
    va_end(arguments);
}

// Logs the text once through each slot of the logger, from a thread of the
// engine's own, as a real engine's worker would.
[[maybe_unused]] void LogThroughEverySlot(OZLLogger::ILogger* logger, const std::string& text)
{
    if (logger == nullptr || text.empty()) {
        return;
    }
    std::thread worker([logger, &text] {
        const uint32_t level = 4;
        const uint32_t line = 101;
        logger->Log("WakeWordEngine::Create", line, level, "%s (Log)", text.c_str());
        logger->Log(level, "%s (short Log)", text.c_str());
        CallVLog(logger, "WakeWordEngine::Create", line, level, "%s (VLog)", text.c_str());
        CallShortVLog(logger, level, "%s (short VLog)", text.c_str());
    });
    worker.join();
}

[[maybe_unused]] EngineInstance* FromHandle(void* instance)
{
    return static_cast<EngineInstance*>(instance);
}

} // namespace

#ifndef WWE_OMIT_GetVendorId
WWE_EXPORT const GUID& GetVendorId()
{
    return g_vendorId;
}
static_assert(std::is_same_v<decltype(&GetVendorId), WoVEngine::GetVendorIdFunction>);
#endif

#ifndef WWE_OMIT_GetApiVersion
WWE_EXPORT void GetApiVersion(uint32_t& first, uint32_t& second)
{
    control::NoteVersionCall(kVariant, true);
    first = 1;
    second = 0;
}
static_assert(std::is_same_v<decltype(&GetApiVersion), WoVEngine::GetApiVersionFunction>);
#endif

#ifndef WWE_OMIT_GetBuildVersion
WWE_EXPORT const char* GetBuildVersion()
{
    control::NoteVersionCall(kVariant, false);
    return "1.0.0-stand-in";
}
static_assert(std::is_same_v<decltype(&GetBuildVersion), WoVEngine::GetBuildVersionFunction>);
#endif

#ifndef WWE_OMIT_CreateWoVEngineInstance
WWE_EXPORT int32_t CreateWoVEngineInstance(void*& instance, const IWoVEngineBaseConfig& config)
{
    control::InstanceScript script;
    const uint32_t number = control::BeginInstance(kVariant, g_vendorId, config.GetVersion(),
                                                   config.GetSelfTriggerTimeout10ms(), config.GetLogger() != nullptr,
                                                   &script);
    LogThroughEverySlot(config.GetLogger(), script.logText);
    if (script.createResult < 0 || script.createWithoutHandle) {
        return script.createResult;
    }
    auto created = std::make_unique<EngineInstance>();
    created->number = number;
    created->config = &config;
    created->script = script;
    created->detector.SetSelfTriggerTimeout(config.GetSelfTriggerTimeout10ms());
    instance = created.release();
    control::NoteCreated(number, instance);
    return script.createResult;
}
static_assert(std::is_same_v<decltype(&CreateWoVEngineInstance), WoVEngine::CreateWoVEngineInstanceFunction>);
#endif

#ifndef WWE_OMIT_ReleaseWoVEngineInstance
WWE_EXPORT void ReleaseWoVEngineInstance(const void* instance)
{
    if (instance == nullptr) {
        return;
    }
    std::unique_ptr<const EngineInstance> released(static_cast<const EngineInstance*>(instance));
    control::NoteRelease(released->number);
}
static_assert(std::is_same_v<decltype(&ReleaseWoVEngineInstance), WoVEngine::ReleaseWoVEngineInstanceFunction>);
#endif

#ifndef WWE_OMIT_GetChunkSizeIn10Ms
WWE_EXPORT const uint64_t& GetChunkSizeIn10Ms()
{
    // Per calling thread, so that concurrent callers never share the answer.
    thread_local uint64_t chunkSize = 0;
    control::NoteChunkSizeCall(kVariant);
    chunkSize = control::GetEngineScript(kVariant).chunkSizeIn10Ms;
    return chunkSize;
}
static_assert(std::is_same_v<decltype(&GetChunkSizeIn10Ms), WoVEngine::GetChunkSizeIn10MsFunction>);
#endif

#ifndef WWE_OMIT_UpdateConfiguration
WWE_EXPORT int32_t UpdateConfiguration(void* instance, const tWAVEFORMATEX& primary, const tWAVEFORMATEX& reference,
                                       const void* data, const uint64_t& size)
{
    EngineInstance* engine = FromHandle(instance);
    CallScope scope(engine->number, control::Call::UpdateConfiguration);
    engine_control::WaitIfGated(engine->script.updateGate);
    control::NoteConfiguration(engine->number, primary, reference, data, size);
    if (engine->script.updateResult < 0) {
        return engine->script.updateResult;
    }
    // A format the detector cannot read is accepted all the same: the engine
    // then only ever answers status 5.
    std::lock_guard<std::mutex> hold(engine->lock);
    engine->detector.Configure(primary, data, size);
    return engine->script.updateResult;
}
static_assert(std::is_same_v<decltype(&UpdateConfiguration), WoVEngine::UpdateConfigurationFunction>);
#endif

#ifndef WWE_OMIT_Verify
WWE_EXPORT int32_t Verify(void* instance, const uint8_t* primary, const uint64_t& primarySize,
                          const uint8_t* reference, const uint64_t& referenceSize, _Kalv_QV_Verify_Status& status)
{
    EngineInstance* engine = FromHandle(instance);
    CallScope scope(engine->number, control::Call::Verify);
    control::VerifyStep step;
    const bool scripted = control::NoteVerify(engine->number, primary, primarySize, reference, referenceSize,
                                              engine->script.recordChunks, &step);
    int32_t result = 0;
    if (scripted) {
        engine_control::WaitIfGated(step.gate);
        if (step.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step.delayMs));
        }
        if (step.writeStatus) {
            status = step.status;
        }
        result = step.result;
    } else {
        std::lock_guard<std::mutex> hold(engine->lock);
        engine->detector.Process(primary, primarySize, status);
    }
    engine_control::SpinFor(engine->script.verifySpinUs);
    control::NoteAnswer(engine->number, status);
    return result;
}
static_assert(std::is_same_v<decltype(&Verify), WoVEngine::VerifyFunction>);
#endif

#ifndef WWE_OMIT_Reset
WWE_EXPORT int32_t Reset(void* instance)
{
    EngineInstance* engine = FromHandle(instance);
    CallScope scope(engine->number, control::Call::Reset);
    engine_control::WaitIfGated(engine->script.resetGate);
    control::NoteReset(engine->number);
    std::lock_guard<std::mutex> hold(engine->lock);
    engine->detector.Reset();
    return engine->script.resetResult;
}
static_assert(std::is_same_v<decltype(&Reset), WoVEngine::ResetFunction>);
#endif

#ifndef WWE_OMIT_OnReferenceSignalLevelChanged
WWE_EXPORT int32_t OnReferenceSignalLevelChanged(void* instance, const SignalLevel& level, const uint64_t& position)
{
    EngineInstance* engine = FromHandle(instance);
    CallScope scope(engine->number, control::Call::LevelChanged);
    engine_control::WaitIfGated(engine->script.levelGate);
    control::NoteLevel(engine->number, level, position);
    std::lock_guard<std::mutex> hold(engine->lock);
    engine->level = level;
    return engine->script.levelResult;
}
static_assert(std::is_same_v<decltype(&OnReferenceSignalLevelChanged),
                             WoVEngine::OnReferenceSignalLevelChangedFunction>);
#endif
