#pragma once
// The system's public interface, shared by the system and its clients: the
// exported C functions of the library host, and the device interface, symbolic
// link and I/O control codes of the driver host. Buffers are the record and
// blob layouts of the other headers here; sizes count bytes; every status is a
// 32-bit NTSTATUS, negative for a failure.
#include <cstdint>

#include "platform/types.h"

#if defined(QUORANE_BUILDING_SYSTEM)
#define QUORANE_API extern "C" __attribute__((visibility("default")))
#else
#define QUORANE_API extern "C"
#endif

// ---- Library host ----------------------------------------------------------

QUORANE_API void Initialize();
QUORANE_API void Cleanup();
QUORANE_API void Reset();
QUORANE_API NTSTATUS SetArmed(const uint8_t* record, uint64_t size);
QUORANE_API NTSTATUS UpdateQvConfiguration(const uint8_t* data, uint64_t size);
QUORANE_API NTSTATUS UpdateMicGeoConfiguration(const uint8_t* data, uint64_t size);
QUORANE_API NTSTATUS UpdatePPConfiguration(const uint8_t* data, uint64_t size);
QUORANE_API NTSTATUS UpdateReferenceWovConfiguration(const uint8_t* data, uint64_t size);
QUORANE_API NTSTATUS UpdateWovConfiguration(const uint8_t* data, uint64_t size);
QUORANE_API NTSTATUS Verify(const uint8_t* input, uint64_t inputSize, uint8_t* output, uint64_t outputSize,
                            uint64_t* bytesReturned);
QUORANE_API NTSTATUS GetParameter(const uint8_t* request, uint64_t requestSize, uint8_t* reply, uint64_t replySize,
                                  uint64_t* bytesReturned);

// The export signatures, for clients that resolve them at run time.
using PFN_QV_INITIALIZE = void (*)();
using PFN_QV_CLEANUP = void (*)();
using PFN_QV_RESET = void (*)();
using PFN_QV_SET_ARMED = NTSTATUS (*)(const uint8_t* record, uint64_t size);
using PFN_QV_UPDATE_CONFIGURATION = NTSTATUS (*)(const uint8_t* data, uint64_t size);
using PFN_QV_VERIFY = NTSTATUS (*)(const uint8_t* input, uint64_t inputSize, uint8_t* output, uint64_t outputSize,
                                   uint64_t* bytesReturned);
using PFN_QV_GET_PARAMETER = NTSTATUS (*)(const uint8_t* request, uint64_t requestSize, uint8_t* reply,
                                          uint64_t replySize, uint64_t* bytesReturned);

// The module's file name; it loads its engines from its own folder.
inline constexpr char kQuoraneModuleName[] = "QuoraneDrv.dll";

// ---- Driver host -----------------------------------------------------------

// The device interface class the device registers: {9C82A998-E101-4273-ABF9-D353283A7001}.
inline constexpr GUID GUID_DEVINTERFACE_QUORANE = {
    0x9C82A998, 0xE101, 0x4273, {0xAB, 0xF9, 0xD3, 0x53, 0x28, 0x3A, 0x70, 0x01}};
inline constexpr wchar_t kQuoraneInterfaceReferenceString[] = L"QuoraneInterface";
inline constexpr wchar_t kQuoraneSymbolicLinkName[] = L"\\DosDevices\\Global\\Quorane";

// The answer of IOCTL_QV_GET_VERSION.
inline constexpr uint32_t kQuoraneDriverInterfaceVersion = 0x00010003;

// Device type unknown, buffered transfer, read and write access.
constexpr uint32_t QuoraneControlCode(uint32_t function)
{
    return (0x22u << 16) | (3u << 14) | (function << 2) | 0u;
}

inline constexpr uint32_t IOCTL_QV_GET_VERSION = QuoraneControlCode(0x989);
inline constexpr uint32_t IOCTL_QV_UPDATE_WOV_CONFIGURATION = QuoraneControlCode(0x98A);
inline constexpr uint32_t IOCTL_QV_VERIFY = QuoraneControlCode(0x98B);
inline constexpr uint32_t IOCTL_QV_UPDATE_PP_CONFIGURATION = QuoraneControlCode(0x98C);
inline constexpr uint32_t IOCTL_QV_RESET = QuoraneControlCode(0x98D);
inline constexpr uint32_t IOCTL_QV_UPDATE_REFERENCE_WOV_CONFIGURATION = QuoraneControlCode(0x98E);
inline constexpr uint32_t IOCTL_QV_UPDATE_MIC_GEO_CONFIGURATION = QuoraneControlCode(0x98F);
inline constexpr uint32_t IOCTL_QV_UPDATE_QV_CONFIGURATION = QuoraneControlCode(0x990);
inline constexpr uint32_t IOCTL_QV_SET_ARMED = QuoraneControlCode(0x991);
inline constexpr uint32_t IOCTL_QV_GET_PARAMETER = QuoraneControlCode(0x992);

static_assert(IOCTL_QV_GET_VERSION == 0x22E624);
static_assert(IOCTL_QV_VERIFY == 0x22E62C);
static_assert(IOCTL_QV_RESET == 0x22E634);
static_assert(IOCTL_QV_GET_PARAMETER == 0x22E648);
