#include "platform/software_tracing.h"

namespace {
// Never enabled: trace sites compare against its address.
constinit TraceControlBlock g_notStartedMarker;
constinit TraceControlBlock g_providerControlBlock;
} // namespace

constinit std::atomic<TraceControlBlock*> g_traceControl{&g_notStartedMarker};

TraceControlBlock& GetTraceControlBlock() noexcept
{
    return g_providerControlBlock;
}

TraceControlBlock* TraceNotStartedMarker() noexcept
{
    return &g_notStartedMarker;
}
