#pragma once
// The verification result: the 26-byte status that a wake-word engine fills
// for every chunk pair it verifies, and the 58-byte record that carries it
// through the system and back to the client as the output of Verify. Both are
// binary contracts (with the engines and with the clients): packed,
// little-endian, and their layout must not change.
//
// Being packed, a record (and every field in it) may sit at any address, for
// example the second element of a std::vector<VerifyStatusRecord>. Read and
// write the fields by value; never bind a reference or a pointer to one.
#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "platform/types.h"

// Verdict codes. The engines define their meaning; the system only ranks and
// routes them, so only the codes it treats specially get a name.
using VerifyStatusCode = uint32_t;
// The default of every record, and the answer of a failed engine call.
inline constexpr VerifyStatusCode kVerifyStatusDefault = 4;
// The status of every end-of-stream report of a phrase.
inline constexpr VerifyStatusCode kVerifyStatusStreamEnd = 5;
// A detection whose speaker was not identified.
inline constexpr VerifyStatusCode kVerifyStatusSpeakerNotIdentified = 6;
// Key phrase detected.
inline constexpr VerifyStatusCode kVerifyStatusDetected = 7;

#pragma pack(push, 1)
struct _Kalv_QV_Verify_Status {
    uint32_t Status;         // verdict code
    uint32_t KeyphraseStart; // 10-ms units of the preprocessed stream
    uint32_t KeyphraseEnd;   // same unit and origin
    uint8_t Channel;
    uint8_t ConfigId; // index of the verdict's wake-word module, set by the pipeline
    uint8_t SpeakerId;
    uint8_t reserved;
    float KpScoreResult;
    float SvScoreResult;
    uint8_t MaxScoreSpeakerId;
    uint8_t MaxScoreChannelId;
};

struct VerifyStatusRecord {
    _Kalv_QV_Verify_Status VerifyStatus;
    GUID DetectedVaId;      // vendor of the phrase's configuration entry
    GUID DetetedVaPhraseId; // the phrase (the wake-word module's GUID)
};
#pragma pack(pop)

using Kalv_QV_Verify_Status = _Kalv_QV_Verify_Status;

static_assert(sizeof(_Kalv_QV_Verify_Status) == 26);
static_assert(offsetof(_Kalv_QV_Verify_Status, Status) == 0);
static_assert(offsetof(_Kalv_QV_Verify_Status, KeyphraseStart) == 4);
static_assert(offsetof(_Kalv_QV_Verify_Status, KeyphraseEnd) == 8);
static_assert(offsetof(_Kalv_QV_Verify_Status, Channel) == 12);
static_assert(offsetof(_Kalv_QV_Verify_Status, ConfigId) == 13);
static_assert(offsetof(_Kalv_QV_Verify_Status, SpeakerId) == 14);
static_assert(offsetof(_Kalv_QV_Verify_Status, reserved) == 15);
static_assert(offsetof(_Kalv_QV_Verify_Status, KpScoreResult) == 16);
static_assert(offsetof(_Kalv_QV_Verify_Status, SvScoreResult) == 20);
static_assert(offsetof(_Kalv_QV_Verify_Status, MaxScoreSpeakerId) == 24);
static_assert(offsetof(_Kalv_QV_Verify_Status, MaxScoreChannelId) == 25);

static_assert(sizeof(VerifyStatusRecord) == 58);
static_assert(offsetof(VerifyStatusRecord, VerifyStatus) == 0);
static_assert(offsetof(VerifyStatusRecord, DetectedVaId) == 26);
static_assert(offsetof(VerifyStatusRecord, DetetedVaPhraseId) == 42);

static_assert(sizeof(float) == 4 && FLT_MAX > 3.4e38f, "scores are IEEE single precision");

// The status head written before every engine call: no verdict, no position,
// every id unset (0xFF) and both scores at -FLT_MAX (bits 0xFF7FFFFF).
inline constexpr _Kalv_QV_Verify_Status DefaultVerifyStatus() noexcept
{
    return _Kalv_QV_Verify_Status{kVerifyStatusDefault, 0, 0, 0xFF, 0xFF, 0xFF, 0, -FLT_MAX, -FLT_MAX, 0xFF, 0xFF};
}

// The default record: the default status head and both GUIDs zero.
inline constexpr VerifyStatusRecord DefaultVerifyStatusRecord() noexcept
{
    return VerifyStatusRecord{DefaultVerifyStatus(), GUID_NULL, GUID_NULL};
}
