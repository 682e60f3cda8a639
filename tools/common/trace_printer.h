#pragma once
// A trace consumer that prints each of the system's messages as it comes, as
// one line "trace: <text>" on standard error.
#include "platform/event_tracing.h"

namespace tool_common {

class TracePrinter final : public platform::ITraceConsumer {
public:
    void OnTraceMessage(const platform::TraceRecord& record) override;
};

} // namespace tool_common
