#pragma once
// Writes the timing lines of one module, phrase or controller: a line per
// timed call (start and end counter) and free-form lines with the counter
// value now. Shared by every holder of the same GUID and used from several
// threads at once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <typeinfo>

#include "platform/types.h"
#include "quorane/ozl_logger.h"

// The first field callers pass: when the timed event happens.
inline constexpr uint8_t kPerformanceKindConfiguration = 0;
inline constexpr uint8_t kPerformanceKindVerify = 1;

class PerformanceLogger {
public:
    // logger is not owned (the process logger, or a NullLogger while timing
    // lines are off); frequency is the performance counter's counts per second.
    PerformanceLogger(OZLLogger::ILogger* logger, const GUID& id, uint64_t session, const int64_t& frequency);
    virtual ~PerformanceLogger() = default;

    PerformanceLogger(const PerformanceLogger&) = delete;
    PerformanceLogger& operator=(const PerformanceLogger&) = delete;

    virtual const GUID& GetId() const;
    // Runs function and writes one line with the counter before and after it.
    // An exception from function passes through and no line is written.
    virtual void InvokeWithLogs(uint8_t kind, const char* name, const std::function<void()>& function,
                                uint64_t argument);
    // What callers call with their lambda: a PerformanceLogger whose lines go
    // nowhere only runs the function, with no std::function made and no
    // counter read; every other logger (a subclass too) gets the call above.
    template <typename Function>
    void InvokeWithLogs(uint8_t kind, const char* name, Function&& function, uint64_t argument)
    {
        if (!enabled_ && typeid(*this) == typeid(PerformanceLogger)) {
            function();
            return;
        }
        const std::function<void()> wrapped = std::ref(function);
        InvokeWithLogs(kind, name, wrapped, argument);
    }
    // Writes one line with a printf-style message of at most 511 characters;
    // a longer message, or a format error, writes nothing. A logger whose
    // lines go nowhere formats nothing.
    virtual void Log(uint8_t kind, const char* format, ...);
    virtual void SetSessionId(uint64_t session);

    // Largest message buffer of Log, terminator included.
    static constexpr size_t kMessageCapacity = 512;

private:
    static int64_t ReadCounter();
    void WriteTimingLine(uint8_t kind, const char* name, uint64_t argument, int64_t start, int64_t end);

    OZLLogger::ILogger* const logger_;
    // False when the logger is the NullLogger: its lines would be dropped, so
    // they are neither timed nor formatted.
    const bool enabled_;
    const std::wstring idText_;
    const GUID id_;
    const int64_t frequency_;
    std::atomic<uint64_t> session_;
};
