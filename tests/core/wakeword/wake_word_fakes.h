/*
 * Keeps in memory what the wake-word classes send out, so that a test can read it back: log lines,
 * reports, errors and dump bytes. Calls may come from worker threads, so each recorder guards its
 * lists with a mutex and its getters return copies. RecordingSink also signals each arrival, which
 * lets a test wait for a count instead of sleeping. RecordingDiagnostics hands out writers that
 * store into it through a plain pointer, so it must outlive them.
 */
#pragma once
// Small stand-ins for the neighbours of the wake-word classes.
#include <gmock/gmock.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/diagnostics/i_diagnostics_factory.h"
#include "core/diagnostics/performance_logger.h"
#include "core/results/i_verify_status_sink.h"
#include "quorane/ozl_logger.h"
#include "quorane/verify_status.h"

namespace wake_word_test {

// Keeps every formatted line.
class LineLogger : public OZLLogger::ILogger {
public:
    void Log(const char*, const uint32_t&, const uint32_t&, const char* format, ...) override
    {
        va_list arguments;
        va_start(arguments, format);
        Keep(format, arguments);
        va_end(arguments);
    }
    void Log(const uint32_t&, const char* format, ...) override
    {
        va_list arguments;
        va_start(arguments, format);
        Keep(format, arguments);
        va_end(arguments);
    }
    void VLog(const char*, const uint32_t&, const uint32_t&, const char* format, va_list arguments) override
    {
        Keep(format, arguments);
    }
    void VLog(const uint32_t&, const char* format, va_list arguments) override { Keep(format, arguments); }

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }

private:
    // Uses up the argument list, so a caller may pass it on only once. Text beyond 1023 characters
    // is cut to fit the buffer with its terminator. Formatting is done before the lock is taken,
    // which keeps the guarded part to the append.
    void Keep(const char* format, va_list arguments)
    {
        char text[1024];
        std::vsnprintf(text, sizeof(text), format, arguments);
        std::lock_guard<std::mutex> hold(lock_);
        lines_.emplace_back(text);
    }

    std::mutex lock_;
    std::vector<std::string> lines_;
};

// Records the reports and errors of a phrase and lets a test wait for them.
class RecordingSink : public IVerifyStatusSink {
public:
    struct Error {
        GUID moduleId;
        NTSTATUS status;
        std::string message;
    };

    void OnVerifyStatus(const VerifyStatusRecord& record) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        reports_.push_back(record);
        changed_.notify_all();
    }
    void ReportError(const GUID& moduleId, const NTSTATUS& status, const std::string& message) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        errors_.push_back({moduleId, status, message});
        changed_.notify_all();
    }
    void AddKeyPhrase(const GUID&) override {}
    void RemoveKeyPhrase(const GUID&) override {}

    std::vector<VerifyStatusRecord> Reports()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return reports_;
    }
    std::vector<Error> Errors()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return errors_;
    }
    // The count is the total since construction: with two reports already in, waiting for 2
    // returns at once and waiting for 3 needs one more. False means the time ran out.
    bool WaitForReports(size_t count, uint32_t timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                 [this, count] { return reports_.size() >= count; });
    }
    bool WaitForErrors(size_t count, uint32_t timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                 [this, count] { return errors_.size() >= count; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<VerifyStatusRecord> reports_;
    std::vector<Error> errors_;
};

// Dump writers that keep their bytes in the factory, by dump name.
class RecordingDiagnostics : public IDiagnosticsFactory {
public:
    struct Dump {
        tWAVEFORMATEX format{};
        std::vector<uint8_t> bytes;
    };

    RecordingDiagnostics() : performanceLogger_(std::make_shared<PerformanceLogger>(&lines_, GUID_NULL, 1, 10000000)) {}

    std::unique_ptr<IDumpWriter> CreateDumpWriter(const tWAVEFORMATEX* format, const std::string& name) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        names_.push_back(name);
        // The key is the order of creation rather than the name. Two writers made with the same
        // name get, say, 0 and 1, and their bytes stay apart. The format is copied, so it must not
        // be null but need not live on.
        dumps_[names_.size() - 1].format = *format;
        return std::make_unique<Writer>(this, names_.size() - 1);
    }
    std::shared_ptr<PerformanceLogger> GetPerformanceLogger(const GUID&) override { return performanceLogger_; }

    std::vector<std::string> Names()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return names_;
    }
    Dump DumpAt(size_t index)
    {
        std::lock_guard<std::mutex> hold(lock_);
        // An index without a writer yields an empty Dump instead of an error, so check Names first
        // where that matters.
        return dumps_[index];
    }
    std::vector<std::string> PerformanceLines() { return lines_.Lines(); }
    // Reaches writers already handed out as well, because they look at the owner's value on every
    // write.
    void FailWrites(int32_t result) { failWrites_ = result; }

private:
    class Writer : public IDumpWriter {
    public:
        Writer(RecordingDiagnostics* owner, size_t index) : owner_(owner), index_(index) {}
        int32_t Write(const uint8_t* data, const uint32_t* size) override
        {
            std::lock_guard<std::mutex> hold(owner_->lock_);
            // Only a negative result counts as failure, and it leaves the recorded bytes as they
            // were. With zero or a positive value the write goes through and answers 0.
            if (owner_->failWrites_ < 0) {
                return owner_->failWrites_;
            }
            owner_->dumps_[index_].bytes.insert(owner_->dumps_[index_].bytes.end(), data, data + *size);
            return 0;
        }

    private:
        RecordingDiagnostics* owner_;
        size_t index_;
    };

    std::mutex lock_;
    std::vector<std::string> names_;
    std::map<size_t, Dump> dumps_;
    int32_t failWrites_ = 0;
    // Must stay above performanceLogger_: members are built in this order, and the performance
    // logger is given the address of lines_.
    LineLogger lines_;
    std::shared_ptr<PerformanceLogger> performanceLogger_;
};

inline _Kalv_QV_Verify_Status StatusOf(uint32_t code, float score, uint32_t start = 0, uint32_t end = 0)
{
    // Starting from the default head fills the fields not set here, so two heads can be compared
    // byte by byte.
    _Kalv_QV_Verify_Status status = DefaultVerifyStatus();
    status.Status = code;
    status.KpScoreResult = score;
    status.KeyphraseStart = start;
    status.KeyphraseEnd = end;
    return status;
}

} // namespace wake_word_test
