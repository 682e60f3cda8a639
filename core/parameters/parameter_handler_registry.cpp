/*
 * Routes GetParameter requests to handlers through a map keyed by module GUID. Register and
 * Unregister change the map; GetParameter checks both raw buffers, looks up the GUID held in the
 * request and passes the typed views to the handler found there. The size field of the reply
 * carries data both ways: the registry writes the room available into it before the call and reads
 * the bytes written from it afterwards. The map holds plain pointers, so a handler has to stay
 * alive until it is unregistered.
 */
#include "core/parameters/parameter_handler_registry.h"

#include <algorithm>
#include <limits>

#include "core/parameters/parameter_fields.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

NTSTATUS ParameterHandlerRegistry::Register(IParameterHandler* handler)
{
    if (handler == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ParameterHandlerRegistry::Register: no handler");
        return STATUS_INVALID_PARAMETER;
    }
    const GUID& id = handler->GetModuleId();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ParameterHandlerRegistry::Register: %!GUID!", id);
    NTSTATUS status = STATUS_SUCCESS;
    // The first handler under a GUID keeps it. A second one gets STATUS_UNSUCCESSFUL and leaves
    // the map unchanged, and so does the same handler when it is registered twice.
    if (handlers_.count(id) != 0) {
        QV_TRACE(TRACE_LEVEL_INFORMATION, "ParameterHandlerRegistry::Register: %!GUID! is registered already", id);
        status = STATUS_UNSUCCESSFUL;
    } else {
        handlers_[id] = handler;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ParameterHandlerRegistry::Register: status 0x%08X", status);
    return status;
}

void ParameterHandlerRegistry::Unregister(IParameterHandler* handler)
{
    if (handler == nullptr) {
        return;
    }
    const GUID& id = handler->GetModuleId();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ParameterHandlerRegistry::Unregister: %!GUID!", id);
    // A handler refused at registration must not take away the one that
    // holds its GUID.
    size_t erased = 0;
    const auto found = handlers_.find(id);
    if (found != handlers_.end() && found->second == handler) {
        handlers_.erase(found);
        erased = 1;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ParameterHandlerRegistry::Unregister: %llu erased",
             static_cast<unsigned long long>(erased));
}

NTSTATUS ParameterHandlerRegistry::GetParameter(const uint8_t* request, uint64_t requestSize, uint8_t* reply,
                                                uint64_t replySize, uint64_t* bytesReturned)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION,
             "ParameterHandlerRegistry::GetParameter: request %p, size %llu, reply %p, size %llu",
             static_cast<const void*>(request), static_cast<unsigned long long>(requestSize),
             static_cast<const void*>(reply), static_cast<unsigned long long>(replySize));
    if (bytesReturned == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ParameterHandlerRegistry::GetParameter: no bytes-returned counter");
        return STATUS_INVALID_PARAMETER;
    }
    *bytesReturned = 0;
    NTSTATUS status = STATUS_SUCCESS;
    // Both minimum sizes are checked before the casts below. The capacity calculation depends on
    // this too: with a smaller replySize the unsigned subtraction would wrap round to a huge
    // value.
    if (request == nullptr || requestSize < kGetParameterRequestMinSize) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ParameterHandlerRegistry::GetParameter: the request needs at least %llu bytes",
                 static_cast<unsigned long long>(kGetParameterRequestMinSize));
        status = STATUS_INVALID_PARAMETER;
    } else if (reply == nullptr || replySize < kGetParameterReplyMinSize) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ParameterHandlerRegistry::GetParameter: the reply needs at least %llu bytes",
                 static_cast<unsigned long long>(kGetParameterReplyMinSize));
        status = STATUS_INVALID_PARAMETER;
    } else {
        const auto* typedRequest = reinterpret_cast<const GetParameterRequest*>(request);
        auto* typedReply = reinterpret_cast<GetParameterReply*>(reply);
        // A data area beyond 32 bits is offered as the most the field can say.
        const uint32_t capacity = static_cast<uint32_t>(
            std::min<uint64_t>(replySize - kGetParameterReplyMinSize, std::numeric_limits<uint32_t>::max()));
        // The handler is called with the capacity already in the size field. It has to replace it
        // with the count it wrote, because a success that leaves the field alone is counted as a
        // completely filled data area.
        SetReplySize(typedReply, capacity);
        const auto found = handlers_.find(RequestModuleId(typedRequest));
        if (found == handlers_.end()) {
            status = STATUS_NOT_SUPPORTED;
        } else {
            status = found->second->GetParameter(typedRequest, typedReply);
            // This status is a warning, which NT_SUCCESS rejects, so it needs its own branch. Only
            // the fixed part of the reply is counted as returned, and the status still reaches the
            // caller.
            if (status == STATUS_BUFFER_OVERFLOW) {
                *bytesReturned = kGetParameterReplyMinSize;
            } else if (NT_SUCCESS(status)) {
                // With a reply of the minimum size plus 100 bytes, capacity is 100. A handler that
                // reports 40 yields the minimum plus 40; one that reports 101 turns its success
                // into STATUS_UNSUCCESSFUL with 0 bytes returned.
                const uint32_t written = ReplySize(typedReply);
                if (written > capacity) {
                    // Never claim more bytes than the caller's buffer holds.
                    QV_TRACE(TRACE_LEVEL_ERROR,
                             "ParameterHandlerRegistry::GetParameter: %u bytes claimed for a data area of %u", written,
                             capacity);
                    status = STATUS_UNSUCCESSFUL;
                } else {
                    *bytesReturned = static_cast<uint64_t>(written) + kGetParameterReplyMinSize;
                }
            }
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ParameterHandlerRegistry::GetParameter: %llu bytes returned, status 0x%08X",
             static_cast<unsigned long long>(*bytesReturned), status);
    return status;
}
