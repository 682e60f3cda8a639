#pragma once
// The process-wide logger: formats a message into one fixed buffer, cuts it
// into entries at line feeds and hands every entry to every sink, all under
// one lock.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/i_log_entry_factory.h"
#include "foundation/i_log_level_name_provider.h"
#include "foundation/i_log_sink.h"
#include "platform/types.h"
#include "quorane/ozl_logger.h"

namespace OZLLogger {

class Logger : public virtual ILogger {
public:
    static constexpr size_t kFormatBufferSize = 2048;

    // levelNames may be null: levels then print as numbers.
    Logger(std::unique_ptr<ILogEntryFactory> factory, ILogLevelNameProvider* levelNames);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    // Neither deletes nor calls the sinks or the provider.
    ~Logger() override = default;

    // Registers a sink (not owned) once; a sink already registered is kept as is.
    void AddSink(ILogSink* sink);

    void Log(const char* function, const uint32_t& line, const uint32_t& level, const char* format, ...) override;
    void Log(const uint32_t& level, const char* format, ...) override;
    void VLog(const char* function, const uint32_t& line, const uint32_t& level, const char* format,
              va_list arguments) override;
    void VLog(const uint32_t& level, const char* format, va_list arguments) override;

    // Formats into buffer (capacity characters, always NUL-terminated). When
    // the text does not fit or cannot be formatted, the buffer holds instead
    // "Could not format msg, result: 0x<code>. Unformatted msg: <format>", cut
    // to fit. Returns the formatter's result.
    static HRESULT FormatMessage(const char* format, va_list arguments, char* buffer, size_t& capacity);

private:
    ILogLevelNameProvider* levelNames_;
    std::unique_ptr<ILogEntryFactory> factory_;
    char buffer_[kFormatBufferSize];
    std::mutex lock_;
    std::vector<ILogSink*> sinks_;
};

} // namespace OZLLogger
