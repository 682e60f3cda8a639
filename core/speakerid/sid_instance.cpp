/*
 * Creates one engine instance through the DLL wrapper and adds its handle to each later call that
 * works on the instance. The handle sits in a smart pointer whose deleter gives it back to the
 * same wrapper. A negative engine result becomes an exception during construction and a plain
 * return value afterwards.
 */
#include "core/speakerid/sid_instance.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// The cast makes %x show the bit pattern of a negative result: -2147467259 reads as 80004005.
// Eight digits and the terminator fit the buffer.
std::string CreateFailureText(int32_t result)
{
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%x", static_cast<uint32_t>(result));
    return std::string("Could not create sid instance, result: 0x") + hex;
}

} // namespace

// instance_ starts empty but already holds its deleter. A unique_ptr doesn't call its deleter for
// null, so a throw before the handle is stored releases nothing.
SidInstance::SidInstance(ISidEngineDllWrapper* wrapper, std::unique_ptr<OZLLogger::ILogger>&& logger)
    : configuration_(std::move(logger)), wrapper_(wrapper), instance_(nullptr, {wrapper})
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SidInstance::SidInstance: creating the engine instance");
    void* handle = nullptr;
    const int32_t result = wrapper_->CreateEngineInstance(configuration_, handle);
    if (result < 0) {
        throw std::runtime_error(CreateFailureText(result));
    }
    // Success without a handle is refused too, so the other methods can pass instance_ on without
    // a null check.
    if (handle == nullptr) {
        throw std::runtime_error("Sid instance is null.");
    }
    instance_.reset(handle);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SidInstance::SidInstance: engine instance %p created", handle);
}

int32_t SidInstance::UpdateConfiguration(const tWAVEFORMATEX& format, const uint8_t* data, uint64_t size)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SidInstance::UpdateConfiguration: data %p, size %llu", data, size);
    const int32_t result = wrapper_->UpdateConfiguration(instance_.get(), format, data, size);
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SidInstance::UpdateConfiguration: result 0x%08X", result);
    return result;
}

int32_t SidInstance::Identify(const uint8_t* data, uint64_t size, uint64_t keyphraseBegin, uint64_t keyphraseEnd,
                              _Kalv_QV_Speaker_Identify_Status& result)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SidInstance::Identify: data %p, size %llu, key phrase [%llu, %llu)", data, size,
             keyphraseBegin, keyphraseEnd);
    // Only a negative status counts as failure; zero and positive ones leave the engine's result
    // as written.
    const int32_t status = wrapper_->Identify(instance_.get(), data, size, keyphraseBegin, keyphraseEnd, result);
    if (status < 0) {
        result = NotIdentifiedSpeaker(); // whatever the failing engine wrote is dropped
        QV_TRACE(TRACE_LEVEL_ERROR, "SidInstance::Identify: engine failed, result 0x%08X", status);
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "SidInstance::Identify: result 0x%08X", status);
    return status;
}

int32_t SidInstance::Reset()
{
    return wrapper_->Reset(instance_.get());
}

const GUID& SidInstance::GetVendorId()
{
    // The vendor belongs to the DLL, not to one instance, so no handle is passed.
    return wrapper_->GetVendorId();
}
