#pragma once
// The tool's session on the system's trace for as long as it lives. Without
// a trace setting it keeps the system's error-level messages, so that a
// failed request can say why; with one (--trace LEVEL[:FLAGS]) it prints
// every message of that level and those flags as it comes instead.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_tracing.h"
#include "tools/common/trace_printer.h"
#include "tools/common/trace_setting.h"

namespace verify_tool {

class SystemTraceListener final : public platform::ITraceConsumer {
public:
    explicit SystemTraceListener(const std::optional<tool_common::TraceSetting>& printed);
    ~SystemTraceListener() override;
    SystemTraceListener(const SystemTraceListener&) = delete;
    SystemTraceListener& operator=(const SystemTraceListener&) = delete;

    void OnTraceMessage(const platform::TraceRecord& record) override;

    bool Printing() const noexcept { return printing_; }

    // The messages kept since the last call, oldest first; none while the
    // messages are printed.
    std::vector<std::string> TakeMessages();

private:
    const bool printing_;
    tool_common::TracePrinter printer_;
    std::mutex mutex_;
    std::vector<std::string> messages_;
    TRACEHANDLE session_ = 0;
};

} // namespace verify_tool
