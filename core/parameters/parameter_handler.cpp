/*
 * Filters requests before they reach a subclass. GetParameter copies the GUID and parameter id out
 * of the request, and only when both match does HandleParameter run, its status being returned
 * unchanged. Otherwise the answer is STATUS_NOT_SUPPORTED and the reply is left untouched.
 */
#include "core/parameters/parameter_handler.h"

#include <string>

#include "core/parameters/parameter_fields.h"
#include "foundation/text_conversion.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

ParameterHandler::ParameterHandler(const GUID& moduleId, const std::set<uint32_t>& supportedIds)
    : moduleId_(moduleId), supportedIds_(supportedIds)
{
}

const GUID& ParameterHandler::GetModuleId()
{
    return moduleId_;
}

NTSTATUS ParameterHandler::GetParameter(const GetParameterRequest* request, GetParameterReply* reply)
{
    const GUID requested = RequestModuleId(request);
    const uint32_t parameterId = RequestParameterId(request);
    // The trace takes the reply's size field, so reply must point to a valid reply even when the
    // request is going to be refused.
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ParameterHandler::GetParameter: module %!GUID!, parameter %u, data %p, size %u",
             requested, parameterId, static_cast<const void*>(ReplyData(reply)), ReplySize(reply));
    NTSTATUS status = STATUS_NOT_SUPPORTED;
    if (requested == moduleId_ && supportedIds_.count(parameterId) != 0) {
        status = HandleParameter(request, reply);
    } else {
        // Built only for a refused request. With the single id 0 the list reads "0, " and runs
        // straight on into the module ID.
        std::string text = "Parameter not supported by parameter handler, supported parameters: ";
        for (const uint32_t id : supportedIds_) {
            text += std::to_string(id) + ", ";
        }
        text += "module ID: " + WStringToUtf8(GuidToWString(moduleId_)) + ".";
        QV_TRACE(TRACE_LEVEL_ERROR, "ParameterHandler::GetParameter: %s", text);
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ParameterHandler::GetParameter: status 0x%08X", status);
    return status;
}
