#pragma once
// Where a module reports a failure: its GUID, the status and a text for the trace.
#include <string>

#include "platform/types.h"

class IErrorSink {
public:
    virtual ~IErrorSink() = default;
    virtual void ReportError(const GUID& moduleId, const NTSTATUS& status, const std::string& message) = 0;
};
