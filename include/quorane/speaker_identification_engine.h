#pragma once
// The contract of the speaker-identification engine DLL: the result of one
// identification, the creation configuration the system lends to each engine
// instance, and the eight entry points the engine exports by name with C
// linkage. The system and the engine include this same header; the layout of
// the result, the slot order of ISidEngineBaseConfig and the signatures below
// must not change.
//
// Threading: calls on one instance never overlap; different instances may be
// used from different threads at once.
#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "platform/types.h"
#include "quorane/ozl_logger.h"

// Filled by Identify. Packed, little-endian.
#pragma pack(push, 1)
struct _Kalv_QV_Speaker_Identify_Status {
    uint8_t Identified; // non-zero: the speaker was identified
    uint32_t Id;        // the speaker's id; the system keeps its low byte
    float Score;
};
#pragma pack(pop)
static_assert(sizeof(_Kalv_QV_Speaker_Identify_Status) == 9);
static_assert(offsetof(_Kalv_QV_Speaker_Identify_Status, Identified) == 0 &&
              offsetof(_Kalv_QV_Speaker_Identify_Status, Id) == 1 &&
              offsetof(_Kalv_QV_Speaker_Identify_Status, Score) == 5);

// What the system makes of a failed identification: nobody, at the lowest score.
inline constexpr _Kalv_QV_Speaker_Identify_Status NotIdentifiedSpeaker() noexcept
{
    return _Kalv_QV_Speaker_Identify_Status{0, 0xFF, -FLT_MAX};
}

// Lent to the engine by CreateEngineInstance; the engine may keep the
// reference until ReleaseEngineInstance of that instance.
class ISidEngineBaseConfig {
public:
    virtual ~ISidEngineBaseConfig() = default;
    // Always 1.
    virtual uint32_t GetVersion() const = 0;
    // The phrase's logger; every line logged through it carries the phrase GUID.
    virtual OZLLogger::ILogger* GetLogger() const = 0;
};

namespace SidEngine {

// The exported names.
inline constexpr const char kCreateEngineInstance[] = "CreateEngineInstance";
inline constexpr const char kReleaseEngineInstance[] = "ReleaseEngineInstance";
inline constexpr const char kUpdateConfiguration[] = "UpdateConfiguration";
inline constexpr const char kIdentify[] = "Identify";
inline constexpr const char kReset[] = "Reset";
inline constexpr const char kGetVendorId[] = "GetVendorId";
inline constexpr const char kGetApiVersion[] = "GetApiVersion";
inline constexpr const char kGetBuildVersion[] = "GetBuildVersion";

// The entry points' signatures. A status is negative on failure. An instance
// handle is opaque to the system, never null once created, and is passed back
// unchanged.

// instance is null on entry and holds the new handle on success.
using CreateEngineInstanceFunction = int32_t (*)(const ISidEngineBaseConfig& config, void*& instance);
// Ends the instance; called once per created handle.
using ReleaseEngineInstanceFunction = void (*)(void* instance);
// The format of the audio Identify will be given and the phrase's
// speaker-identification data.
using UpdateConfigurationFunction = int32_t (*)(void* instance, const tWAVEFORMATEX& format, const uint8_t* data,
                                                uint64_t size);
// data holds size bytes of audio from the start of the stream; the key phrase
// lies at the byte offsets [keyphraseBegin, keyphraseEnd) of it. Fills result
// on success.
using IdentifyFunction = int32_t (*)(void* instance, const uint8_t* data, uint64_t size, uint64_t keyphraseBegin,
                                     uint64_t keyphraseEnd, _Kalv_QV_Speaker_Identify_Status& result);
using ResetFunction = int32_t (*)(void* instance);
// The vendor GUID of the DLL; the reference stays valid while it is loaded.
using GetVendorIdFunction = const GUID& (*)();
using GetApiVersionFunction = void (*)(uint32_t& first, uint32_t& second);
// A zero-terminated text.
using GetBuildVersionFunction = const char* (*)();

} // namespace SidEngine
