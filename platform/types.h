#pragma once
// Windows base types as the system's code names them, with the widths the
// system relies on. LONG and ULONG are 32-bit here, never the 64-bit `long`.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

using NTSTATUS = int32_t;
using HRESULT = int32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using UINT = uint32_t;
using INT = int32_t;
using BYTE = uint8_t;
using UCHAR = uint8_t;
using CHAR = char;
using SHORT = int16_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using ULONG64 = uint64_t;
using SIZE_T = size_t;
using WCHAR = wchar_t;
using PVOID = void*;
using HANDLE = void*;
using PUCHAR = uint8_t*;
using LPCSTR = const char*;
using LPSTR = char*;
using LPCWSTR = const wchar_t*;
using LPWSTR = wchar_t*;

// BOOL is a 32-bit integer, so a value such as 2 passes an if test yet compares unequal to TRUE;
// test for nonzero rather than for equality with TRUE.
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// These signed aliases are all the same int32_t. Overloads and catch clauses cannot tell them
// apart, and the compiler will not notice a status of one family passed where the other is
// expected.
static_assert(sizeof(NTSTATUS) == 4 && sizeof(HRESULT) == 4 && sizeof(LONG) == 4);
static_assert(sizeof(ULONG) == 4 && sizeof(DWORD) == 4 && sizeof(BOOL) == 4);
static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32 on this platform");

struct LARGE_INTEGER {
    LONGLONG QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8);

// Opaque module handle; the loader hands out the dlopen handle behind it.
struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
// Generic entry point; callers cast it to the real signature (g++ allows that
// cast from void (*)() without -Wcast-function-type).
using FARPROC = void (*)();

// Counted wide text of the driver framework: lengths in bytes, the text not
// necessarily NUL-terminated.
struct UNICODE_STRING {
    // Since wchar_t is 4 bytes here, the character count is Length / 4: a Length of 12 means 3
    // characters. The 16-bit field limits a string to 16383 whole characters (65532 bytes).
    USHORT Length;
    USHORT MaximumLength;
    wchar_t* Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

// Opaque registry key handle.
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;

using ACCESS_MASK = DWORD;
using REGSAM = ACCESS_MASK;
inline constexpr ACCESS_MASK KEY_READ = 0x20019;

// ---- GUID -------------------------------------------------------------------

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
static_assert(offsetof(GUID, Data1) == 0 && offsetof(GUID, Data2) == 4 && offsetof(GUID, Data3) == 6 &&
              offsetof(GUID, Data4) == 8);

using CLSID = GUID;
using REFGUID = const GUID&;
using LPCGUID = const GUID*;

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

inline bool operator==(const GUID& a, const GUID& b) noexcept
{
    // Comparing raw bytes is valid because the fields fill the struct without padding: 4 + 2 + 2 +
    // 8 = 16, as asserted above.
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

inline bool IsEqualGUID(const GUID& a, const GUID& b) noexcept
{
    return a == b;
}

// Orders GUIDs by their 16 bytes in memory order (not by their numeric fields),
// the order the system uses for maps and rankings.
struct GuidByteLess {
    bool operator()(const GUID& a, const GUID& b) const noexcept
    {
        // On a little-endian machine Data1 = 0x100 is stored as 00 01 00 00 and Data1 = 1 as 01 00
        // 00 00, so 0x100 sorts before 1. Switching to a field-by-field comparison would change
        // the order of every container and ranking built on this.
        return std::memcmp(&a, &b, sizeof(GUID)) < 0;
    }
};

template <>
struct std::hash<GUID> {
    size_t operator()(const GUID& g) const noexcept
    {
        uint64_t halves[2];
        // Copying avoids reading the GUID through a uint64_t pointer, which would break aliasing
        // rules and could be misaligned, as GUID needs only 4-byte alignment.
        std::memcpy(halves, &g, sizeof(halves));
        // Multiplying the second half by an odd constant makes the position of each half count. A
        // plain XOR would give 0 for any GUID with two equal halves and the same hash when the
        // halves are swapped. Equal GUIDs have equal bytes, so they hash alike, as unordered
        // containers require.
        return std::hash<uint64_t>{}(halves[0] ^ (halves[1] * 0x9E3779B97F4A7C15ull));
    }
};

// ---- Times ------------------------------------------------------------------

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    // The day of the week sits between month and day, so a positional initializer must supply it
    // before wDay.
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// ---- Audio formats ----------------------------------------------------------

inline constexpr WORD WAVE_FORMAT_PCM = 1;

#pragma pack(push, 1)
// Byte packing keeps the size at 18. With default alignment the DWORD members would round it up to
// 20, and code using sizeof to find data placed directly after the header would land 2 bytes too
// far.
struct tWAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(tWAVEFORMATEX) == 18);
static_assert(offsetof(tWAVEFORMATEX, wFormatTag) == 0 && offsetof(tWAVEFORMATEX, nChannels) == 2 &&
              offsetof(tWAVEFORMATEX, nSamplesPerSec) == 4 && offsetof(tWAVEFORMATEX, nAvgBytesPerSec) == 8 &&
              offsetof(tWAVEFORMATEX, nBlockAlign) == 12 && offsetof(tWAVEFORMATEX, wBitsPerSample) == 14 &&
              offsetof(tWAVEFORMATEX, cbSize) == 16);
using WAVEFORMATEX = tWAVEFORMATEX;

#pragma pack(push, 1)
struct KSAUDIO_MICROPHONE_COORDINATES {
    USHORT usType;
    SHORT wXCoord;
    SHORT wYCoord;
    SHORT wZCoord;
    SHORT wVerticalAngle;
    SHORT wHorizontalAngle;
};

// An 18-byte header followed by usNumberOfMicrophones coordinate records of
// 12 bytes; the struct declares the first one, as the platform does.
struct KSAUDIO_MIC_ARRAY_GEOMETRY {
    USHORT usVersion;
    USHORT usMicArrayType;
    SHORT wVerticalAngleBegin;
    SHORT wVerticalAngleEnd;
    SHORT wHorizontalAngleBegin;
    SHORT wHorizontalAngleEnd;
    USHORT usFrequencyBandLo;
    USHORT usFrequencyBandHi;
    USHORT usNumberOfMicrophones;
    // Further records run on past the declared one, so the allocation must be sized by the
    // microphone count and not by sizeof, which covers exactly one.
    KSAUDIO_MICROPHONE_COORDINATES KsMicCoord[1];
};
#pragma pack(pop)
static_assert(sizeof(KSAUDIO_MICROPHONE_COORDINATES) == 12);
static_assert(offsetof(KSAUDIO_MIC_ARRAY_GEOMETRY, usNumberOfMicrophones) == 16);
static_assert(offsetof(KSAUDIO_MIC_ARRAY_GEOMETRY, KsMicCoord) == 18);
static_assert(sizeof(KSAUDIO_MIC_ARRAY_GEOMETRY) == 30);
// Total size is this header plus 12 bytes per microphone: 4 microphones take 18 + 4 * 12 = 66
// bytes. Adding to sizeof instead would count the first record twice.
inline constexpr size_t KSAUDIO_MIC_ARRAY_GEOMETRY_HEADER_SIZE = offsetof(KSAUDIO_MIC_ARRAY_GEOMETRY, KsMicCoord);

// ---- Status values ----------------------------------------------------------

inline constexpr bool NT_SUCCESS(NTSTATUS status) noexcept
{
    // Values with the top bit set are negative and count as failure, which includes the 0x8 codes
    // such as STATUS_BUFFER_OVERFLOW as well as the 0xC ones.
    return status >= 0;
}
inline constexpr bool SUCCEEDED(HRESULT hr) noexcept
{
    // S_FALSE is 1 and therefore succeeds; a caller that must tell it from S_OK has to compare the
    // value itself.
    return hr >= 0;
}
inline constexpr bool FAILED(HRESULT hr) noexcept
{
    return hr < 0;
}

// Pastes a u suffix onto the literal and casts the unsigned bit pattern to the signed type, so
// 0x80000005 becomes -2147483643. The sign tests above depend on that negative result.
#define QV_NTSTATUS(value) static_cast<NTSTATUS>(value##u)
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = QV_NTSTATUS(0x80000005);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = QV_NTSTATUS(0x80000011);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = QV_NTSTATUS(0xC0000001);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = QV_NTSTATUS(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = QV_NTSTATUS(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_MEMORY = QV_NTSTATUS(0xC0000017);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = QV_NTSTATUS(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = QV_NTSTATUS(0xC0000024);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = QV_NTSTATUS(0xC0000034);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = QV_NTSTATUS(0xC000009A);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = QV_NTSTATUS(0xC00000BB);
// The four numbered codes are consecutive: argument n maps to 0xC00000EF + n - 1, so the third
// gives 0xC00000F1.
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER_1 = QV_NTSTATUS(0xC00000EF);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER_2 = QV_NTSTATUS(0xC00000F0);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER_3 = QV_NTSTATUS(0xC00000F1);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER_4 = QV_NTSTATUS(0xC00000F2);
inline constexpr NTSTATUS STATUS_ENTRYPOINT_NOT_FOUND = QV_NTSTATUS(0xC0000139);
inline constexpr NTSTATUS STATUS_DLL_INIT_FAILED = QV_NTSTATUS(0xC0000142);
inline constexpr NTSTATUS STATUS_NOT_FOUND = QV_NTSTATUS(0xC0000225);
inline constexpr NTSTATUS STATUS_POWER_STATE_INVALID = QV_NTSTATUS(0xC00002D3);
#undef QV_NTSTATUS

#define QV_HRESULT(value) static_cast<HRESULT>(value##u)
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = QV_HRESULT(0x80004001);
inline constexpr HRESULT E_FAIL = QV_HRESULT(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = QV_HRESULT(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = QV_HRESULT(0x80070057);
inline constexpr HRESULT CO_E_CLASSSTRING = QV_HRESULT(0x800401F3);
// The low 16 bits carry an error code from the list below: 0x7A is 122, ERROR_INSUFFICIENT_BUFFER.
inline constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = QV_HRESULT(0x8007007A);
// Same value as E_INVALIDARG, so the two cannot be distinguished at run time or both appear as
// case labels in one switch.
inline constexpr HRESULT STRSAFE_E_INVALID_PARAMETER = QV_HRESULT(0x80070057);
#undef QV_HRESULT

// Win32 error codes reported by GetLastError.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr DWORD ERROR_WORKING_SET_QUOTA = 1453;
inline constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;
