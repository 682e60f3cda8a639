/*
 * Creates one engine instance through the DLL wrapper, passes calls on to it with its handle and
 * releases it at destruction. Construction either ends with a non-null handle or throws, so the
 * other methods use the handle without checking it. A negative result counts as failure: Verify
 * answers it with a default status and Reset only traces it, while UpdateConfiguration and
 * OnReferenceSignalLevelChanged hand the result to the caller.
 */
#include "core/wakeword/wwe_instance.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// The cast prints a negative result as its 32-bit pattern: -2147467259 becomes 80004005. Eight
// digits and the terminator fit the 16 bytes.
std::string CreateFailureText(int32_t result)
{
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%x", static_cast<uint32_t>(result));
    return std::string("Could not create wwe instance, result: 0x") + hex;
}

} // namespace

// The timeout is divided by 10 before it enters the configuration, and the remainder is dropped:
// 1505 gives 150.
WweInstance::WweInstance(IWoVEngineDllWrapper* wrapper, std::unique_ptr<OZLLogger::ILogger>&& logger,
                         const uint32_t& selfTriggerTimeoutMs)
    : configuration_(std::move(logger), selfTriggerTimeoutMs / 10), wrapper_(wrapper), instance_(nullptr, {wrapper})
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweInstance::WweInstance: creating the engine instance");
    void* handle = nullptr;
    const int32_t result = wrapper_->CreateWoVEngineInstance(handle, configuration_);
    // Until the handle is stored below, instance_ is null, and unique_ptr calls no deleter for
    // null, so neither throw leads to a release call.
    if (result < 0) {
        throw std::runtime_error(CreateFailureText(result));
    }
    if (handle == nullptr) {
        throw std::runtime_error("Wwe instance is null.");
    }
    instance_.reset(handle);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweInstance::WweInstance: engine instance %p created", handle);
}

const GUID& WweInstance::GetVendorId()
{
    return wrapper_->GetVendorId();
}

const uint64_t& WweInstance::GetChunkSizeIn10Ms()
{
    return wrapper_->GetChunkSizeIn10Ms();
}

_Kalv_QV_Verify_Status WweInstance::Verify(const uint8_t* primary, const uint64_t& primarySize,
                                           const uint8_t* reference, const uint64_t& referenceSize)
{
    _Kalv_QV_Verify_Status status = DefaultVerifyStatus();
    const int32_t result =
        wrapper_->Verify(instance_.get(), primary, primarySize, reference, referenceSize, status);
    if (result < 0) {
        status = DefaultVerifyStatus(); // whatever the failing engine wrote is dropped
        QV_TRACE(TRACE_LEVEL_ERROR, "WweInstance::Verify: engine failed, result 0x%08X", result);
    }
    return status;
}

void WweInstance::Reset()
{
    const int32_t result = wrapper_->Reset(instance_.get());
    if (result < 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "WweInstance::Reset: engine failed, result 0x%08X", result);
    }
}

int32_t WweInstance::UpdateConfiguration(const tWAVEFORMATEX& primary, const tWAVEFORMATEX& reference,
                                         const void* data, const uint64_t& size)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweInstance::UpdateConfiguration: data %p, size %llu", data, size);
    const int32_t result = wrapper_->UpdateConfiguration(instance_.get(), primary, reference, data, size);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "WweInstance::UpdateConfiguration: result 0x%08X", result);
    return result;
}

int32_t WweInstance::OnReferenceSignalLevelChanged(const SignalLevel& level, const uint64_t& position)
{
    return wrapper_->OnReferenceSignalLevelChanged(instance_.get(), level, position);
}
