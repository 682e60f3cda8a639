/*
 * Receives trace messages through a consumer session that lasts from constructor to destructor. As
 * printing_ decides for the object's whole life, a message is either printed at once or stored, up
 * to a limit, under a mutex until TakeMessages collects it.
 */
#include "tools/verify/system_trace_listener.h"

#include <utility>

#include "host/trace_session.h"
#include "platform/software_tracing.h"

namespace verify_tool {

namespace {

// What a person needs to see of a failure: a long run must not pile up
// messages without end.
constexpr size_t kMaxKeptMessages = 64;

} // namespace

SystemTraceListener::SystemTraceListener(const std::optional<tool_common::TraceSetting>& printed)
    : printing_(printed.has_value())
{
    const UCHAR level = printed ? printed->level : TRACE_LEVEL_ERROR;
    const ULONG flags = printed ? printed->flags : TRACE_FLAG_SYSTEM;
    // The members are constructed by now, so a message may arrive as soon as the session starts.
    session_ = platform::StartTraceConsumer(kQuoraneTraceControlGuid, level, flags, this);
}

SystemTraceListener::~SystemTraceListener()
{
    platform::StopTraceConsumer(session_);
}

void SystemTraceListener::OnTraceMessage(const platform::TraceRecord& record)
{
    if (printing_) {
        printer_.OnTraceMessage(record);
        return;
    }
    std::string text = record.Text();
    const std::lock_guard<std::mutex> guard(mutex_);
    // The first 64 messages stay; later ones are dropped until TakeMessages empties the list.
    if (messages_.size() < kMaxKeptMessages) {
        messages_.push_back(std::move(text));
    }
}

std::vector<std::string> SystemTraceListener::TakeMessages()
{
    const std::lock_guard<std::mutex> guard(mutex_);
    return std::exchange(messages_, {});
}

} // namespace verify_tool
