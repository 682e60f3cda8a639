#include "tools/common/trace_printer.h"

#include <cstdio>
#include <string>

namespace tool_common {

void TracePrinter::OnTraceMessage(const platform::TraceRecord& record)
{
    // One write per line, so that lines from several threads never mix.
    const std::string line = "trace: " + record.Text() + "\n";
    std::fputs(line.c_str(), stderr);
}

} // namespace tool_common
