#pragma once
// Cryptographic hashing through algorithm providers and hash objects. Only
// MD5 is provided.
#include "platform/types.h"

struct BCryptAlgorithm;
struct BCryptHash;
using BCRYPT_ALG_HANDLE = BCryptAlgorithm*;
using BCRYPT_HASH_HANDLE = BCryptHash*;
// Either kind of handle, for the calls that take both.
using BCRYPT_HANDLE = void*;

inline constexpr const wchar_t* BCRYPT_MD5_ALGORITHM = L"MD5";
inline constexpr const wchar_t* BCRYPT_OBJECT_LENGTH = L"ObjectLength";
inline constexpr const wchar_t* BCRYPT_HASH_LENGTH = L"HashDigestLength";
// A finished hash object is ready for the next hash.
inline constexpr ULONG BCRYPT_HASH_REUSABLE_FLAG = 0x00000020;

// Unknown algorithms: STATUS_NOT_FOUND.
NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algorithmId, LPCWSTR implementation,
                                     ULONG flags);
// BCRYPT_OBJECT_LENGTH and BCRYPT_HASH_LENGTH, each a 4-byte DWORD, of an
// algorithm provider or a hash object. cbResult receives 4; output may be
// null to ask the size. Unknown properties: STATUS_NOT_SUPPORTED.
NTSTATUS BCryptGetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG cbOutput,
                           ULONG* cbResult, ULONG flags);
// hashObject, when given, must hold the object length; the hash's state lives
// in our own object either way. No secret (MD5 is not keyed here).
NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR hashObject,
                          ULONG cbHashObject, PUCHAR secret, ULONG cbSecret, ULONG flags);
NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG cbInput, ULONG flags);
// cbOutput must equal the digest length (16).
NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG cbOutput, ULONG flags);
NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash);
// Every hash object made from the provider must be destroyed first; closing a
// provider whose hash objects still exist ends the process.
NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags);
