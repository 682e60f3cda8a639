#include "foundation/logger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/text.h"

namespace OZLLogger {

Logger::Logger(std::unique_ptr<ILogEntryFactory> factory, ILogLevelNameProvider* levelNames)
    : levelNames_(levelNames), factory_(std::move(factory))
{
    std::memset(buffer_, 0, sizeof(buffer_));
}

void Logger::AddSink(ILogSink* sink)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) {
        sinks_.push_back(sink);
    }
}

void Logger::Log(const char* function, const uint32_t& line, const uint32_t& level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    VLog(function, line, level, format, arguments);
    va_end(arguments);
}

void Logger::Log(const uint32_t& level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    VLog(nullptr, kNoLine, level, format, arguments);
    va_end(arguments);
}

void Logger::VLog(const uint32_t& level, const char* format, va_list arguments)
{
    VLog(nullptr, kNoLine, level, format, arguments);
}

void Logger::VLog(const char* function, const uint32_t& line, const uint32_t& level, const char* format,
                  va_list arguments)
{
    // One lock for the whole call: the buffer is shared and sinks rely on
    // being called one entry at a time.
    std::lock_guard<std::mutex> guard(lock_);
    if (sinks_.empty()) {
        return;
    }

    std::string levelName;
    if (levelNames_ != nullptr) {
        levelName = levelNames_->GetName(level);
    }

    size_t capacity = kFormatBufferSize;
    FormatMessage(format, arguments, buffer_, capacity);

    std::vector<std::shared_ptr<ILogEntry>> entries;
    factory_->CreateEntries(function, line, levelName.empty() ? nullptr : levelName.c_str(), level, buffer_, entries);

    // Every sink gets a line before any sink gets the next one.
    for (const std::shared_ptr<ILogEntry>& entry : entries) {
        for (ILogSink* sink : sinks_) {
            sink->Write(entry);
        }
    }
}

HRESULT Logger::FormatMessage(const char* format, va_list arguments, char* buffer, size_t& capacity)
{
    // A null format would be read by the formatter; log it as an empty message.
    const char* shownFormat = format != nullptr ? format : "";
    const HRESULT result = StringCchVPrintfA(buffer, capacity, shownFormat, arguments);
    if (FAILED(result) && capacity > 0) {
        std::snprintf(buffer, capacity, "Could not format msg, result: 0x%x. Unformatted msg: %s",
                      static_cast<uint32_t>(result), shownFormat);
    }
    return result;
}

} // namespace OZLLogger
