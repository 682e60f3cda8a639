/*
 * Passes a checked request on to the preprocessing engine, which writes the context directly into
 * the reply's data area, and translates the engine's result code into an NTSTATUS.
 */
#include "core/parameters/module_parameter_handler.h"

#include "core/parameters/parameter_fields.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

ModuleParameterHandler::ModuleParameterHandler(const GUID& contextId, PpEngine* engine)
    : ParameterHandler(contextId, {0}), engine_(engine)
{
}

NTSTATUS ModuleParameterHandler::HandleParameter(const GetParameterRequest* request, GetParameterReply* reply)
{
    const GUID id = RequestModuleId(request);
    // The size field may sit at any alignment in the caller's buffer.
    uint32_t size = ReplySize(reply);
    const int32_t result = engine_->GetContext(&id, ReplyData(reply), &size);
    // Stored before the result is examined, so the caller sees the engine's size even when the
    // buffer was too small.
    SetReplySize(reply, size);
    if (result == kPreProcResultBufferTooSmall) {
        QV_TRACE(TRACE_LEVEL_INFORMATION, "ModuleParameterHandler::HandleParameter: buffer too small, size %u", size);
        // This status has warning severity, which lets a caller tell a short buffer from a failed
        // engine call.
        return STATUS_BUFFER_OVERFLOW;
    }
    if (result != 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ModuleParameterHandler::HandleParameter: GetContext failed, result %d", result);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}
