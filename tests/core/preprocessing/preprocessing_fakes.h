#pragma once
// Fakes for the preprocessing tests: a loader whose "library" exports any
// set of the eighteen names, a wrapper whose every slot is a mock, paths of
// the stand-in libraries, a trace capture with the session started, the
// errors a module reported, and a joiner of byte or sample runs.
#include <gmock/gmock.h>

#include <cstdlib>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "core/preprocessing/pre_proc_dll_wrapper.h"
#include "host/trace_session.h"
#include "platform/software_tracing.h"
#include "tests/fixtures/wake_word_fakes.h"
#include "tests/fixtures/capturing_trace_consumer.h"
#include "tests/fixtures/output_folder.h"

namespace preprocessing_test {

// Any non-null address stands for an entry the mock wrapper never calls;
// the two version entries, which the wrapper's construction may call, are real.
inline void UnusedEntry() {}
inline uint32_t FakeApiVersion()
{
    return 7;
}
inline const char* FakeVersionString()
{
    return "fake 7.0";
}

class FakeDllLoader : public IDllLoader {
public:
    struct Log {
        std::vector<std::string> resolved;
        std::vector<DWORD> loadFlags;
        int frees = 0;
    };

    explicit FakeDllLoader(Log* log = nullptr, std::set<std::string> absent = {}, DWORD loadError = ERROR_SUCCESS)
        : log_(log != nullptr ? log : &ownLog_), absent_(std::move(absent)), loadError_(loadError)
    {
    }
    DWORD LoadDll(const std::wstring&, DWORD flags, HMODULE* module) override
    {
        log_->loadFlags.push_back(flags);
        if (loadError_ != ERROR_SUCCESS) {
            *module = nullptr;
            return loadError_;
        }
        *module = reinterpret_cast<HMODULE>(this);
        return ERROR_SUCCESS;
    }
    DWORD GetFunctionAddress(HMODULE, const std::string& name, FARPROC* address) override
    {
        log_->resolved.push_back(name);
        if (absent_.count(name) != 0) {
            *address = nullptr;
            return ERROR_PROC_NOT_FOUND;
        }
        if (name == PreProcLibrary::kApiVersion) {
            *address = reinterpret_cast<FARPROC>(&FakeApiVersion);
        } else if (name == PreProcLibrary::kGetVersionString) {
            *address = reinterpret_cast<FARPROC>(&FakeVersionString);
        } else {
            *address = reinterpret_cast<FARPROC>(&UnusedEntry);
        }
        return ERROR_SUCCESS;
    }
    DWORD FreeDll(HMODULE) override
    {
        ++log_->frees;
        return ERROR_SUCCESS;
    }

private:
    Log ownLog_;
    Log* log_;
    std::set<std::string> absent_;
    DWORD loadError_;
};

class MockPreProcDllWrapper : public PreProcDllWrapper {
public:
    MockPreProcDllWrapper() : PreProcDllWrapper(std::make_unique<FakeDllLoader>(), L"mock.dll") {}

    MOCK_METHOD(uint32_t, ApiVersion, (), (override));
    MOCK_METHOD(uint32_t, GetVersion, (), (override));
    MOCK_METHOD(const char*, GetVersionString, (), (override));
    MOCK_METHOD(int32_t, GetSize, (const PreProcConfig*, uint32_t*), (override));
    MOCK_METHOD(int32_t, Initialize, (void**, const PreProcConfig*), (override));
    MOCK_METHOD(int32_t, InitializeWithLog, (void**, const PreProcConfig*, const PreProcLogCallbacks*), (override));
    MOCK_METHOD(int32_t, SetConfig, (void*, const uint8_t*, uint32_t), (override));
    MOCK_METHOD(int32_t, GetConfig, (void*, void*, void*), (override));
    MOCK_METHOD(int32_t, Process, (void*, const PreProcProcessBlock*, uint8_t*), (override));
    MOCK_METHOD(int32_t, BurstProcess, (void*, const PreProcBurstParams*, uint8_t*), (override));
    MOCK_METHOD(int32_t, GetLatency, (void*, uint32_t*), (override));
    MOCK_METHOD(int32_t, Reset, (void*), (override));
    MOCK_METHOD(int32_t, GetInt32Value, (void*, uint32_t, void*), (override));
    MOCK_METHOD(int32_t, Release, (void*), (override));
    MOCK_METHOD(int32_t, GetResidualData, (void*, uint8_t*, uint32_t*), (override));
    MOCK_METHOD(int32_t, GetContextCount, (void*, uint32_t*), (override));
    MOCK_METHOD(int32_t, GetContextId, (void*, uint32_t, GUID*), (override));
    MOCK_METHOD(int32_t, GetContext, (void*, const GUID&, void*, uint32_t*), (override));
};

// The default preprocessing vendor, the stand-in library's.
inline constexpr GUID kDefaultVendor = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};

// The texts of the errors the sink got from index base on, each checked to
// be the module's 0xC0000001.
inline std::vector<std::string> ErrorTexts(wake_word_test::RecordingSink& sink, size_t base, const GUID& module)
{
    std::vector<std::string> texts;
    const auto errors = sink.Errors();
    for (size_t i = base; i < errors.size(); ++i) {
        EXPECT_EQ(errors[i].moduleId, module);
        EXPECT_EQ(errors[i].status, STATUS_UNSUCCESSFUL);
        texts.push_back(errors[i].message);
    }
    return texts;
}

// The parts one after another.
template <typename T>
std::vector<T> Join(std::initializer_list<std::vector<T>> parts)
{
    std::vector<T> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

inline std::string OutputFolder()
{
    return fixtures::OutputFolder().string();
}

inline std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// The stand-in library, or one of its variants ("WithoutGetContext").
inline std::string LibraryPath(const std::string& variant = "")
{
    return variant.empty() ? OutputFolder() + "/KalvoXEQPreprocStreamer.dll"
                           : OutputFolder() + "/variants/KalvoXEQPreprocStreamer" + variant + ".dll";
}

// Captures the system's traces with the trace session started.
class TraceCapture {
public:
    TraceCapture(UCHAR level, ULONG flags)
    {
        GetTraceSession().Start(nullptr, nullptr);
        consumer_.Start(kQuoraneTraceControlGuid, level, flags);
    }
    ~TraceCapture()
    {
        consumer_.Stop();
        GetTraceSession().Stop();
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // The rendered texts of every message so far.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& record : consumer_.Records()) {
            texts.push_back(record.Text());
        }
        return texts;
    }
    bool Contains(const std::string& part) const
    {
        for (const std::string& text : Texts()) {
            if (text.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    fixtures::CapturingTraceConsumer& Consumer() { return consumer_; }

private:
    fixtures::CapturingTraceConsumer consumer_;
};

} // namespace preprocessing_test
