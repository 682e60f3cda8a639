#pragma once
// The contract of a wake-word engine DLL: the creation configuration the
// system lends to each engine instance, and the ten entry points every engine
// exports by name with C linkage. The system and the engines include this same
// header; the slot order of IWoVEngineBaseConfig and the signatures below must
// not change.
//
// Threading: instances of one DLL are verified in parallel, one thread per
// instance. On one instance Verify, UpdateConfiguration and Reset never overlap
// one another, but OnReferenceSignalLevelChanged may arrive from another
// thread at any time between the creation and the release of the instance.
#include <cstdint>

#include "platform/types.h"
#include "quorane/ozl_logger.h"
#include "quorane/signal_level.h"
#include "quorane/verify_status.h"

// Lent to the engine by CreateWoVEngineInstance; the engine may keep the
// reference until ReleaseWoVEngineInstance of that instance.
class IWoVEngineBaseConfig {
public:
    virtual ~IWoVEngineBaseConfig() = default;
    // Always 1.
    virtual uint32_t GetVersion() const = 0;
    // The phrase's logger; every line logged through it carries the phrase GUID.
    virtual OZLLogger::ILogger* GetLogger() const = 0;
    // How long a detection suppresses the next one, in 10-ms units.
    virtual uint32_t GetSelfTriggerTimeout10ms() const = 0;
};

namespace WoVEngine {

// The exported names.
inline constexpr const char kGetVendorId[] = "GetVendorId";
inline constexpr const char kGetApiVersion[] = "GetApiVersion";
inline constexpr const char kGetBuildVersion[] = "GetBuildVersion";
inline constexpr const char kCreateWoVEngineInstance[] = "CreateWoVEngineInstance";
inline constexpr const char kReleaseWoVEngineInstance[] = "ReleaseWoVEngineInstance";
inline constexpr const char kGetChunkSizeIn10Ms[] = "GetChunkSizeIn10Ms";
inline constexpr const char kUpdateConfiguration[] = "UpdateConfiguration";
inline constexpr const char kVerify[] = "Verify";
inline constexpr const char kOnReferenceSignalLevelChanged[] = "OnReferenceSignalLevelChanged";
inline constexpr const char kReset[] = "Reset";

// The entry points' signatures. A status is negative on failure. An instance
// handle is opaque to the system, never null once created, and is passed back
// unchanged.

// The vendor GUID of the DLL; the reference stays valid while it is loaded.
using GetVendorIdFunction = const GUID& (*)();
using GetApiVersionFunction = void (*)(uint32_t& first, uint32_t& second);
// A zero-terminated text.
using GetBuildVersionFunction = const char* (*)();
// instance is null on entry and holds the new handle on success.
using CreateWoVEngineInstanceFunction = int32_t (*)(void*& instance, const IWoVEngineBaseConfig& config);
// Ends the instance; called once per created handle.
using ReleaseWoVEngineInstanceFunction = void (*)(const void* instance);
// 10-ms units per chunk that Verify takes; DLL-wide, above zero.
using GetChunkSizeIn10MsFunction = const uint64_t& (*)();
// The primary (preprocessed microphone) and the reference stream formats, and
// the phrase's configuration data.
using UpdateConfigurationFunction = int32_t (*)(void* instance, const tWAVEFORMATEX& primary,
                                                const tWAVEFORMATEX& reference, const void* data,
                                                const uint64_t& size);
// One chunk of each stream; fills status.
using VerifyFunction = int32_t (*)(void* instance, const uint8_t* primary, const uint64_t& primarySize,
                                   const uint8_t* reference, const uint64_t& referenceSize,
                                   _Kalv_QV_Verify_Status& status);
// Both streams start again at position 0 afterwards.
using ResetFunction = int32_t (*)(void* instance);
// position: the capture frame count at the change.
using OnReferenceSignalLevelChangedFunction = int32_t (*)(void* instance, const SignalLevel& level,
                                                          const uint64_t& position);

} // namespace WoVEngine
