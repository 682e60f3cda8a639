// The stand-in speaker-identification engine: the eight entry points of the
// engine contract. It answers what the engine control library scripts,
// records what it is given there, and otherwise runs its own simple
// identifier over the key phrase. Built several times from this source: the
// engine itself and variants that each lack one entry point.
#include <memory>
#include <string>
#include <type_traits>

#include "engines/control/call_scope.h"
#include "engines/control/gates.h"
#include "engines/control/load_notice.h"
#include "engines/control/speaker_id_control.h"
#include "engines/speakerid/stand_in_identifier.h"
#include "quorane/speaker_identification_engine.h"

// C linkage keeps the exported names unmangled, and default visibility exports them even when the
// build hides symbols by default.
#define SID_EXPORT extern "C" __attribute__((visibility("default")))

// GetVendorId returns a reference, as the contract has it; a reference
// travels as an address, which every caller reads as such.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

namespace control = engine_control::speaker_id;

namespace {

// SID_VARIANT must be a string literal from the build. The control library receives it with load,
// creation and version calls, which tells the builds apart.
const char kVariant[] = SID_VARIANT;

// The state behind a handle. number identifies the instance in calls to the control library,
// config is borrowed and not owned, and script is a copy taken at creation, which the later calls
// consult.
struct EngineInstance {
    uint32_t number = 0;
    const ISidEngineBaseConfig* config = nullptr;
    control::InstanceScript script;
    StandInIdentifier identifier;
};

constexpr GUID kBuiltInVendorId = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};

// The vendor GUID, fixed while the DLL is loaded.
GUID g_vendorId = kBuiltInVendorId;

// Counts the loads of this DLL in the control library.
const engine_control::LoadNotice<control::EngineScript, control::NoteLoad, control::NoteUnload,
                                 control::GetEngineScript>
    g_loadNotice(kVariant, g_vendorId);

using CallScope = engine_control::CallScope<control::Call, control::EnterCall, control::LeaveCall>;

// The text goes in as an argument of "%s", so percent signs in it are not read as format
// directives. A missing logger or an empty text logs nothing.
[[maybe_unused]] void LogText(const ISidEngineBaseConfig& config, const std::string& text, const char* when)
{
    OZLLogger::ILogger* logger = config.GetLogger();
    if (logger != nullptr && !text.empty()) {
        const uint32_t level = 4;
        const uint32_t line = 201;
        logger->Log("SpeakerIdentificationEngine", line, level, "%s (%s)", text.c_str(), when);
    }
}

// The handle is the EngineInstance pointer that CreateEngineInstance gave out. It must still be
// live; ReleaseEngineInstance is the only entry point that accepts null.
[[maybe_unused]] EngineInstance* FromHandle(void* instance)
{
    return static_cast<EngineInstance*>(instance);
}

} // namespace

#ifndef SID_OMIT_CreateEngineInstance
// Writes instance only when an engine is really created; otherwise the caller's variable keeps its
// value.
SID_EXPORT int32_t CreateEngineInstance(const ISidEngineBaseConfig& config, void*& instance)
{
    control::InstanceScript script;
    // Runs before the script's outcome is looked at, so creations that are scripted to fail are
    // announced and numbered too.
    const uint32_t number = control::BeginInstance(kVariant, config.GetVersion(), config.GetLogger() != nullptr,
                                                   &script);
    LogText(config, script.logText, "create");
    // Only negative results are failures. createWithoutHandle covers the odd case of a result such
    // as 0 that comes with no instance.
    if (script.createResult < 0 || script.createWithoutHandle) {
        return script.createResult;
    }
    auto created = std::make_unique<EngineInstance>();
    created->number = number;
    // Only the address is kept, so the caller must not destroy the configuration before the
    // instance.
    created->config = &config;
    created->script = script;
    // Ownership passes to the caller here and comes back in ReleaseEngineInstance.
    instance = created.release();
    control::NoteCreated(number, instance);
    return script.createResult;
}
// A lookup by name carries no type, so a signature that drifts from the contract has to be stopped
// at compile time. The other entry points have the same check.
static_assert(std::is_same_v<decltype(&CreateEngineInstance), SidEngine::CreateEngineInstanceFunction>);
#endif

#ifndef SID_OMIT_ReleaseEngineInstance
SID_EXPORT void ReleaseEngineInstance(void* instance)
{
    if (instance == nullptr) {
        return;
    }
    // The instance is deleted when this pointer leaves scope, after the log and the note below
    // have read from it.
    std::unique_ptr<EngineInstance> released(FromHandle(instance));
    // The configuration lent at creation must still be alive here.
    LogText(*released->config, released->script.logText, "release");
    control::NoteRelease(released->number, instance);
}
static_assert(std::is_same_v<decltype(&ReleaseEngineInstance), SidEngine::ReleaseEngineInstanceFunction>);
#endif

#ifndef SID_OMIT_UpdateConfiguration
SID_EXPORT int32_t UpdateConfiguration(void* instance, const tWAVEFORMATEX& format, const uint8_t* data,
                                       uint64_t size)
{
    EngineInstance* engine = FromHandle(instance);
    // A named local, so it lasts until the function returns, the early return included.
    CallScope scope(engine->number, control::Call::UpdateConfiguration);
    // Noted before the scripted result is checked, so refused configurations are recorded as well.
    control::NoteConfiguration(engine->number, format, data, size);
    // A negative result leaves the identifier with its earlier configuration; zero and positive
    // results apply the new one and are returned unchanged.
    if (engine->script.updateResult < 0) {
        return engine->script.updateResult;
    }
    engine->identifier.Configure(format, data, size);
    return engine->script.updateResult;
}
static_assert(std::is_same_v<decltype(&UpdateConfiguration), SidEngine::UpdateConfigurationFunction>);
#endif

#ifndef SID_OMIT_Identify
SID_EXPORT int32_t Identify(void* instance, const uint8_t* data, uint64_t size, uint64_t keyphraseBegin,
                            uint64_t keyphraseEnd, _Kalv_QV_Speaker_Identify_Status& result)
{
    EngineInstance* engine = FromHandle(instance);
    CallScope scope(engine->number, control::Call::Identify);
    control::IdentifyRecord record;
    record.data = data;
    record.size = size;
    record.keyphraseBegin = keyphraseBegin;
    record.keyphraseEnd = keyphraseEnd;
    // Without recordAudio the record holds just the caller's pointer and size, not the audio
    // itself.
    if (engine->script.recordAudio && data != nullptr) {
        record.bytes.assign(data, data + size);
    }
    control::IdentifyStep step;
    // A scripted step replaces the identifier for this call. Its gate comes before the write, so
    // result is untouched during any wait there.
    if (control::NextIdentifyStep(engine->number, &step)) {
        engine_control::WaitIfGated(step.gate);
        if (step.writeResult) {
            result = step.speaker;
        }
        record.result = step.result;
    } else {
        result = engine->identifier.Identify(data, size, keyphraseBegin, keyphraseEnd);
    }
    // Read back after both branches, so the record shows what the caller will see, even when a
    // step left result alone.
    record.speaker = result;
    control::NoteIdentify(engine->number, record);
    return record.result;
}
static_assert(std::is_same_v<decltype(&Identify), SidEngine::IdentifyFunction>);
#endif

#ifndef SID_OMIT_Reset
// The identifier needs no clearing: Identify keeps nothing from one call to the next.
SID_EXPORT int32_t Reset(void* instance)
{
    EngineInstance* engine = FromHandle(instance);
    CallScope scope(engine->number, control::Call::Reset);
    control::NoteReset(engine->number);
    return engine->script.resetResult;
}
static_assert(std::is_same_v<decltype(&Reset), SidEngine::ResetFunction>);
#endif

#ifndef SID_OMIT_GetVendorId
// Refers to an object at namespace scope, so the address stays valid after the call.
SID_EXPORT const GUID& GetVendorId()
{
    return g_vendorId;
}
static_assert(std::is_same_v<decltype(&GetVendorId), SidEngine::GetVendorIdFunction>);
#endif

#ifndef SID_OMIT_GetApiVersion
SID_EXPORT void GetApiVersion(uint32_t& first, uint32_t& second)
{
    // The flag is true here and false in GetBuildVersion, which separates the two calls in the
    // notes.
    control::NoteVersionCall(kVariant, true);
    first = 1;
    second = 0;
}
static_assert(std::is_same_v<decltype(&GetApiVersion), SidEngine::GetApiVersionFunction>);
#endif

#ifndef SID_OMIT_GetBuildVersion
SID_EXPORT const char* GetBuildVersion()
{
    control::NoteVersionCall(kVariant, false);
    return "1.0.0-stand-in";
}
static_assert(std::is_same_v<decltype(&GetBuildVersion), SidEngine::GetBuildVersionFunction>);
#endif
