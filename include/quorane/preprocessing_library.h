#pragma once
// The contract of the preprocessing library "KalvoXEQPreprocStreamer.dll": the
// eighteen entry points the system calls by name with C linkage, and the
// records that cross the boundary. The system and the stand-in library include
// this same header; the layouts and signatures below must not change.
//
// Every entry point except the three version queries answers a signed 32-bit
// result, 0 on success. The context is the library's own memory, allocated by
// the system with the size KalvoXeqPreProcGetSize asks for; the two
// initialisation entries receive the address of the pointer to it, every
// later entry the pointer itself. Pointers inside the records are valid only
// during the call that receives them.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/types.h"

// What the system's side reads into two of the results.
inline constexpr int32_t kPreProcResultNotSupported = 5;     // the entry point is absent
inline constexpr int32_t kPreProcResultBufferTooSmall = 4;   // KalvoXeqPreProcGetContext

// The argument of GetSize, Initialize and InitializeWithLog.
struct PreProcConfig {
    uint64_t reserved0;                          // always 0
    uint64_t reserved1;                          // always 0
    const tWAVEFORMATEX* inputFormat;            // microphone and reference channels of the capture
    const tWAVEFORMATEX* outputFormat;           // the preprocessed stream
    const KSAUDIO_MIC_ARRAY_GEOMETRY* geometry;  // or null
    uint32_t micChannels;                        // microphone channels of a capture frame
    uint32_t chunkSize10ms;                      // chunk size in 10-ms units
    uint64_t reserved2;                          // always 1
};
static_assert(sizeof(PreProcConfig) == 56);
static_assert(offsetof(PreProcConfig, reserved0) == 0 && offsetof(PreProcConfig, reserved1) == 8 &&
              offsetof(PreProcConfig, inputFormat) == 16 && offsetof(PreProcConfig, outputFormat) == 24 &&
              offsetof(PreProcConfig, geometry) == 32 && offsetof(PreProcConfig, micChannels) == 40 &&
              offsetof(PreProcConfig, chunkSize10ms) == 44 && offsetof(PreProcConfig, reserved2) == 48);

// The library's log sinks; the context argument is not used by the system.
using PreProcLogFunction = void (*)(void* context, int32_t level, const char* format, ...);
using PreProcVLogFunction = void (*)(void* context, int32_t level, const char* format, va_list arguments);

// The third argument of InitializeWithLog; it stays valid until Release.
struct PreProcLogCallbacks {
    uint64_t reserved;  // always 0
    PreProcLogFunction log;
    PreProcVLogFunction vlog;
};
static_assert(sizeof(PreProcLogCallbacks) == 24);
static_assert(offsetof(PreProcLogCallbacks, reserved) == 0 && offsetof(PreProcLogCallbacks, log) == 8 &&
              offsetof(PreProcLogCallbacks, vlog) == 16);

// The second argument of Process: one chunk of capture data (input bytes per
// 10 ms times the chunk size).
struct PreProcProcessBlock {
    uint64_t reserved0;    // always 0
    uint64_t reserved1;    // always 0
    const uint8_t* input;
    uint64_t reserved2;    // always 0
};
static_assert(sizeof(PreProcProcessBlock) == 32);
static_assert(offsetof(PreProcProcessBlock, reserved0) == 0 && offsetof(PreProcProcessBlock, reserved1) == 8 &&
              offsetof(PreProcProcessBlock, input) == 16 && offsetof(PreProcProcessBlock, reserved2) == 24);

inline constexpr uint32_t kPreProcNoPosition = 0xFFFFFFFFu;

// The second argument of BurstProcess: every whole 10-ms frame of the unread
// capture data at once.
struct PreProcBurstParams {
    PreProcProcessBlock block;  // input: the first unread byte
    uint32_t frames;            // 10-ms frames to consume
    uint32_t onset10ms;         // key-phrase onset, or kPreProcNoPosition
    uint32_t end10ms;           // key-phrase end, or kPreProcNoPosition
    uint32_t reserved;          // always 0
};
static_assert(sizeof(PreProcBurstParams) == 48);
static_assert(offsetof(PreProcBurstParams, block) == 0 && offsetof(PreProcBurstParams, frames) == 32 &&
              offsetof(PreProcBurstParams, onset10ms) == 36 && offsetof(PreProcBurstParams, end10ms) == 40 &&
              offsetof(PreProcBurstParams, reserved) == 44);

namespace PreProcLibrary {

// The exported names.
inline constexpr const char kApiVersion[] = "KalvoXeqPreProcApiVersion";
inline constexpr const char kGetVersion[] = "KalvoXeqPreProcGetVersion";
inline constexpr const char kGetVersionString[] = "KalvoXeqPreProcGetVersionString";
inline constexpr const char kGetSize[] = "KalvoXeqPreProcGetSize";
inline constexpr const char kInitialize[] = "KalvoXeqPreProcInitialize";
inline constexpr const char kInitializeWithLog[] = "KalvoXeqPreProcInitializeWithLog";
inline constexpr const char kRelease[] = "KalvoXeqPreProcRelease";
inline constexpr const char kSetConfig[] = "KalvoXeqPreProcSetConfig";
inline constexpr const char kGetConfig[] = "KalvoXeqPreProcGetConfig";
inline constexpr const char kGetLatency[] = "KalvoXeqPreProcGetLatency";
inline constexpr const char kProcess[] = "KalvoXeqPreProcProcess";
inline constexpr const char kBurstProcess[] = "KalvoXeqPreProcBurstProcess";
inline constexpr const char kReset[] = "KalvoXeqPreProcReset";
inline constexpr const char kGetInt32Value[] = "KalvoXeqPreProcGetInt32Value";
inline constexpr const char kGetResidualData[] = "KalvoXeqPreProcGetResidualData";
inline constexpr const char kGetContextCount[] = "KalvoXeqPreProcGetContextCount";
inline constexpr const char kGetContextId[] = "KalvoXeqPreProcGetContextId";
inline constexpr const char kGetContext[] = "KalvoXeqPreProcGetContext";

// The entry points' signatures.
using ApiVersionFunction = uint32_t (*)();
using GetVersionFunction = uint32_t (*)();
// A NUL-terminated text that stays valid while the library is loaded.
using GetVersionStringFunction = const char* (*)();
// On 0 with a non-zero *size, the context needs *size bytes.
using GetSizeFunction = int32_t (*)(const PreProcConfig* config, uint32_t* size);
using InitializeFunction = int32_t (*)(void** context, const PreProcConfig* config);
using InitializeWithLogFunction = int32_t (*)(void** context, const PreProcConfig* config,
                                              const PreProcLogCallbacks* callbacks);
using ReleaseFunction = int32_t (*)(void* context);
// The data is valid only during the call.
using SetConfigFunction = int32_t (*)(void* context, const uint8_t* data, uint32_t size);
using GetConfigFunction = int32_t (*)(void* first, void* second, void* third);
// The library's delay in milliseconds.
using GetLatencyFunction = int32_t (*)(void* context, uint32_t* latencyMs);
// Consumes one input chunk and fills one output chunk.
using ProcessFunction = int32_t (*)(void* context, const PreProcProcessBlock* block, uint8_t* output);
// Consumes params->frames frames and fills frames times the output bytes per 10 ms.
using BurstProcessFunction = int32_t (*)(void* context, const PreProcBurstParams* params, uint8_t* output);
// The stream starts again.
using ResetFunction = int32_t (*)(void* context);
using GetInt32ValueFunction = int32_t (*)(void* first, uint32_t second, void* third);
// With a null output *count receives the residual output in 10-ms frames;
// then an output of *count frames receives it.
using GetResidualDataFunction = int32_t (*)(void* context, uint8_t* output, uint32_t* count);
using GetContextCountFunction = int32_t (*)(void* context, uint32_t* count);
using GetContextIdFunction = int32_t (*)(void* context, uint32_t index, GUID* id);
// On entry *size is the buffer's capacity in bytes, on 0 the bytes written;
// kPreProcResultBufferTooSmall when the buffer is too small.
using GetContextFunction = int32_t (*)(void* context, GUID id, void* buffer, uint32_t* size);

} // namespace PreProcLibrary
