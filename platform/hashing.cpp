#include "platform/hashing.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>

#include <openssl/evp.h>

// The handles are our own objects. Each starts with a tag naming its kind, so
// that a hash handle passed where a provider is expected (or a destroyed
// handle still tagged as live) is refused instead of misused.
enum class HandleKind : uint32_t { Algorithm = 0x4D443541, Hash = 0x4D443548, Dead = 0 };

struct BCryptAlgorithm {
    HandleKind kind = HandleKind::Algorithm;
    ULONG flags = 0;
    std::atomic<uint32_t> hashes{0}; // hash objects made from it and not destroyed
};

struct EvpContextDeleter {
    void operator()(EVP_MD_CTX* context) const noexcept
    {
        EVP_MD_CTX_free(context);
    }
};

// A hash object belongs to the provider it was made from: the provider must
// stay open until the hash is destroyed.
struct BCryptHash {
    HandleKind kind = HandleKind::Hash;
    BCryptAlgorithm* provider = nullptr;
    bool reusable = false;
    bool finished = false;
    std::unique_ptr<EVP_MD_CTX, EvpContextDeleter> context;
};

namespace {

constexpr ULONG kDigestLength = 16;
// What a caller-provided hash object buffer must hold. The state lives in our
// own object; the size only keeps the caller's side of the contract honest.
constexpr ULONG kObjectLength = 256;

// Both kinds of handle start with their tag.
HandleKind KindOf(void* handle)
{
    HandleKind kind = HandleKind::Dead;
    std::memcpy(&kind, handle, sizeof(kind));
    return kind;
}

BCryptAlgorithm* AsAlgorithm(void* handle)
{
    return handle != nullptr && KindOf(handle) == HandleKind::Algorithm ? static_cast<BCryptAlgorithm*>(handle)
                                                                        : nullptr;
}

BCryptHash* AsHash(void* handle)
{
    return handle != nullptr && KindOf(handle) == HandleKind::Hash ? static_cast<BCryptHash*>(handle) : nullptr;
}

bool StartDigest(EVP_MD_CTX* context)
{
    return EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1;
}

} // namespace

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algorithmId, LPCWSTR implementation,
                                     ULONG flags)
{
    if (algorithm == nullptr || algorithmId == nullptr || (flags & ~BCRYPT_HASH_REUSABLE_FLAG) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    *algorithm = nullptr;
    if (std::wcscmp(algorithmId, BCRYPT_MD5_ALGORITHM) != 0 ||
        (implementation != nullptr && implementation[0] != L'\0')) {
        return STATUS_NOT_FOUND;
    }
    auto provider = std::make_unique<BCryptAlgorithm>();
    provider->flags = flags;
    *algorithm = provider.release();
    return STATUS_SUCCESS;
}

NTSTATUS BCryptGetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG cbOutput, ULONG* cbResult,
                           ULONG flags)
{
    if (object == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    const HandleKind kind = KindOf(object);
    if (kind != HandleKind::Algorithm && kind != HandleKind::Hash) {
        return STATUS_INVALID_HANDLE;
    }
    if (property == nullptr || cbResult == nullptr || flags != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    DWORD value = 0;
    if (std::wcscmp(property, BCRYPT_OBJECT_LENGTH) == 0) {
        value = kObjectLength;
    } else if (std::wcscmp(property, BCRYPT_HASH_LENGTH) == 0) {
        value = kDigestLength;
    } else {
        return STATUS_NOT_SUPPORTED;
    }
    *cbResult = sizeof(value);
    if (output == nullptr) {
        return STATUS_SUCCESS; // the size alone was asked
    }
    if (cbOutput < sizeof(value)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(output, &value, sizeof(value));
    return STATUS_SUCCESS;
}

NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR hashObject,
                          ULONG cbHashObject, PUCHAR secret, ULONG cbSecret, ULONG flags)
{
    BCryptAlgorithm* provider = AsAlgorithm(algorithm);
    if (provider == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    if (hash == nullptr || (flags & ~BCRYPT_HASH_REUSABLE_FLAG) != 0 || secret != nullptr || cbSecret != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    *hash = nullptr;
    if (hashObject != nullptr && cbHashObject < kObjectLength) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    auto created = std::make_unique<BCryptHash>();
    created->reusable = ((provider->flags | flags) & BCRYPT_HASH_REUSABLE_FLAG) != 0;
    created->context.reset(EVP_MD_CTX_new());
    if (!created->context) {
        return STATUS_NO_MEMORY;
    }
    if (!StartDigest(created->context.get())) {
        return STATUS_UNSUCCESSFUL;
    }
    created->provider = provider;
    ++provider->hashes;
    *hash = created.release();
    return STATUS_SUCCESS;
}

NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG cbInput, ULONG flags)
{
    BCryptHash* state = AsHash(hash);
    if (state == nullptr || state->finished) {
        return STATUS_INVALID_HANDLE; // a finished one-shot hash can only be destroyed
    }
    if ((input == nullptr && cbInput != 0) || flags != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    if (cbInput != 0 && EVP_DigestUpdate(state->context.get(), input, cbInput) != 1) {
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG cbOutput, ULONG flags)
{
    BCryptHash* state = AsHash(hash);
    if (state == nullptr || state->finished) {
        return STATUS_INVALID_HANDLE;
    }
    if (output == nullptr || cbOutput != kDigestLength || flags != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state->context.get(), digest, &length) != 1 || length != kDigestLength) {
        return STATUS_UNSUCCESSFUL;
    }
    std::memcpy(output, digest, kDigestLength);
    if (state->reusable) {
        if (!StartDigest(state->context.get())) {
            state->finished = true;
            return STATUS_UNSUCCESSFUL;
        }
    } else {
        state->finished = true;
    }
    return STATUS_SUCCESS;
}

NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash)
{
    std::unique_ptr<BCryptHash> state(AsHash(hash));
    if (!state) {
        return STATUS_INVALID_HANDLE;
    }
    --state->provider->hashes;
    state->kind = HandleKind::Dead;
    return STATUS_SUCCESS;
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags)
{
    BCryptAlgorithm* provider = AsAlgorithm(algorithm);
    if (provider == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    if (flags != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    const uint32_t hashes = provider->hashes.load();
    if (hashes != 0) {
        // Its hash objects would outlive it. A contract the caller broke, not
        // a condition to answer: stop here, where the fault is, rather than
        // at a later use of the hash.
        std::fprintf(stderr, "BCryptCloseAlgorithmProvider: %u hash object(s) of the provider not destroyed\n",
                     hashes);
        std::abort();
    }
    std::unique_ptr<BCryptAlgorithm> owned(provider);
    owned->kind = HandleKind::Dead;
    return STATUS_SUCCESS;
}
