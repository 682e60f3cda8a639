/*
 * Checks the settings provider that reads the driver's parameters from the registry, and the
 * function that chooses between it and the built-in defaults. Numbers fall back to a default when
 * they can't be read, whereas strings report a status to the caller. Engine paths for a vendor
 * take another route, through an IRegistryReader, which a scripted reader replaces in the tests.
 * RegistryParametersFramework supplies the parameters key and counts opens and closes, and a trace
 * consumer shows which fallback was taken where the returned value alone can't tell.
 */
#include "foundation/registry_settings_provider.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "captured_logger.h"
#include "foundation/create_settings_provider.h"
#include "foundation/default_settings_provider.h"
#include "foundation/ryn_ioctl_registry_reader.h"
#include "foundation/text_conversion.h"
#include "host/trace_session.h"
#include "platform/registry.h"
#include "platform/software_tracing.h"
#include "tests/fixtures/capturing_trace_consumer.h"
#include "tests/fixtures/registry_parameters_framework.h"

namespace {

using fixtures::RegistryParametersFramework;

// The same GUID appears as text in the phrase and engine map tests, so the two notations have to
// be changed together.
constexpr GUID kVendor = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};
// Derived from a source file name and used to pick that file's messages out of everything the
// consumer records.
constexpr GUID kProviderMessages = trace_detail::FileGuid("registry_settings_provider.cpp");

// Answers the engine map from a script and records what was asked.
class ScriptedRegistryReader : public IRegistryReader {
public:
    explicit ScriptedRegistryReader(std::vector<uint8_t> answer) : answer_(std::move(answer)) {}

    std::vector<uint8_t> GetValue(const std::string& valueName, const std::vector<uint8_t>& defaultValue,
                                  const std::string& subKeyName) override
    {
        // Value name and subkey are joined with a bar, so one string comparison checks both.
        asked.push_back(valueName + "|" + subKeyName);
        defaults.push_back(defaultValue);
        // The answer is the same for any name, and the default is recorded but not applied. An
        // empty answer therefore reaches the provider as empty.
        return answer_;
    }

    std::vector<std::string> asked;
    std::vector<std::vector<uint8_t>> defaults;

private:
    std::vector<uint8_t> answer_;
};

class RegistrySettingsProviderTest : public testing::Test {
protected:
    void TearDown() override
    {
        // Runs while provider_ is still alive, so it proves that the provider closes its key after
        // each call and does not wait for its destructor.
        EXPECT_EQ(framework_.OpenCount(), framework_.CloseCount()) << "every parameters key is closed again";
        EXPECT_EQ(platform::OpenRegistryKeyCount(), 0u);
    }

    // Declared before provider_, so it is set up first and destroyed last, and the provider never
    // exists without it.
    RegistryParametersFramework framework_;
    RegistrySettingsProvider provider_{std::make_unique<ScriptedRegistryReader>(std::vector<uint8_t>())};
};

// The order of these calls matters: NumberDefaultTest compares the trace lines they cause as an
// ordered list.
void ExpectDefaultNumbers(ISettingsProvider& settings)
{
    EXPECT_EQ(settings.GetProcessingTimeout(), kDefaultProcessingTimeoutMs);
    EXPECT_EQ(settings.GetSelfTriggerTimeout(), kDefaultSelfTriggerTimeoutMs);
    EXPECT_EQ(settings.GetBurstProcessingMask(), kDefaultBurstProcessingMask);
    EXPECT_EQ(settings.GetLogKpdStatistics(), kDefaultLogKpdStatistics);
    EXPECT_EQ(settings.GetSilenceStability10ms(), kDefaultSilenceStability10ms);
    EXPECT_EQ(settings.GetNonSilenceStability10ms(), kDefaultNonSilenceStability10ms);
    EXPECT_EQ(settings.GetEnablePerformanceLogger(), kDefaultEnablePerformanceLogger);
    EXPECT_EQ(settings.GetWweDllVaPhraseId(), GUID_NULL);
}

TEST_F(RegistrySettingsProviderTest, EmptyKeyGivesDefaultNumbersAndNoPath)
{
    ExpectDefaultNumbers(provider_);
    // Capacities are given in bytes, not characters, which is why sizeof(buffer) is passed.
    wchar_t buffer[260] = {L'k', 0};
    uint16_t capacity = sizeof(buffer);
    EXPECT_EQ(provider_.GetBaseDriverPath(buffer, &capacity), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(provider_.GetWweDllPath(buffer, &capacity), STATUS_OBJECT_NAME_NOT_FOUND);
    // Shows that the defaults came from a real attempt to read and not from skipping the registry.
    EXPECT_GT(framework_.OpenCount(), 0u);
}

TEST_F(RegistrySettingsProviderTest, NumbersAreReadAnewAtEveryCall)
{
    struct Case {
        const wchar_t* name;
        DWORD stored;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        // Each one widens its result to uint32_t so that flags and numbers share one table.
        uint32_t (*read)(ISettingsProvider&);
        uint32_t expected;
    };
    // The rows include edge values. A stored 0 is returned as 0 and does not trigger the default
    // of 2000, 0xFFFFFFFF passes unchanged, and a stored 2 for a flag comes back as 1, since any
    // nonzero number means true.
    const Case cases[] = {
        {L"ProcessingTiemout", 0, [](ISettingsProvider& s) { return s.GetProcessingTimeout(); }, 0},
        {L"SelfTriggerTimeout", 350, [](ISettingsProvider& s) { return s.GetSelfTriggerTimeout(); }, 350},
        {L"BurstProcessingMask", 2, [](ISettingsProvider& s) { return s.GetBurstProcessingMask(); }, 2},
        {L"SilenceStability10ms", 7, [](ISettingsProvider& s) { return s.GetSilenceStability10ms(); }, 7},
        {L"NonSilenceStability10ms", 0xFFFFFFFF, [](ISettingsProvider& s) { return s.GetNonSilenceStability10ms(); },
         0xFFFFFFFF},
        {L"LogKpdStatistics", 2, [](ISettingsProvider& s) { return uint32_t{s.GetLogKpdStatistics()}; }, 1},
        {L"EnablePerformanceLogger", 1, [](ISettingsProvider& s) { return uint32_t{s.GetEnablePerformanceLogger()}; },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << WStringToUtf8(c.name));
        framework_.SetDword(c.name, c.stored);
        // The same provider object is used throughout, so a value cached from an earlier call
        // would fail here or in the final check for defaults.
        EXPECT_EQ(c.read(provider_), c.expected);
        // Another type than a 32-bit number is not a number: the default again.
        framework_.SetString(c.name, L"5");
    }
    ExpectDefaultNumbers(provider_);
}

TEST_F(RegistrySettingsProviderTest, WithoutDriverOrKeyNumbersFallBackAndStringsFail)
{
    framework_.SetDword(L"ProcessingTiemout", 10);
    framework_.SetString(L"BaseDriverPath", L"/drivers");
    wchar_t buffer[64] = {};
    uint16_t capacity = sizeof(buffer);

    framework_.SetDriverPresent(false);
    EXPECT_EQ(provider_.GetProcessingTimeout(), kDefaultProcessingTimeoutMs);
    // Without a driver there is no key to open, which gives a general failure. When the open
    // itself fails, as below, its own status is passed on.
    EXPECT_EQ(provider_.GetBaseDriverPath(buffer, &capacity), STATUS_UNSUCCESSFUL);

    framework_.SetDriverPresent(true);
    framework_.FailOpenWith(STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(provider_.GetProcessingTimeout(), kDefaultProcessingTimeoutMs);
    EXPECT_EQ(provider_.GetBaseDriverPath(buffer, &capacity), STATUS_INSUFFICIENT_RESOURCES);
    // A failed open is not counted, so it does not need a matching close in TearDown.
    EXPECT_EQ(framework_.OpenCount(), 0u);

    // STATUS_SUCCESS lifts the simulated failure. The stored 10 is read at once, so the earlier
    // failures left nothing behind in the provider.
    framework_.FailOpenWith(STATUS_SUCCESS);
    EXPECT_EQ(provider_.GetProcessingTimeout(), 10u);
}

// The path of a given length read into the topology loader's buffer of 260 wide characters.
class RegistryBaseDriverPathTest : public RegistrySettingsProviderTest, public testing::WithParamInterface<size_t> {};

TEST_P(RegistryBaseDriverPathTest, FitsWithItsTerminatorOrIsRefused)
{
    const size_t length = GetParam();
    const std::wstring path(length, L'p');
    framework_.SetString(L"BaseDriverPath", path);
    wchar_t buffer[260];
    // Filled with a visible character, so a missing terminator would make the string comparison
    // below run on into the filling.
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    uint16_t capacity = sizeof(buffer);

    const NTSTATUS status = provider_.GetBaseDriverPath(buffer, &capacity);
    // Holds on overflow as well: for 300 characters the caller learns the needed text length in
    // bytes. The terminator is not included, so a retry has to add room for it.
    EXPECT_EQ(capacity, length * sizeof(wchar_t)) << "capacity receives the value's length";
    // 259 characters and the terminator fill the 260 places exactly; 260 characters leave no place
    // for the terminator and are refused.
    if (length < 260) {
        ASSERT_EQ(status, STATUS_SUCCESS);
        EXPECT_EQ(std::wstring(buffer), path);
    } else {
        EXPECT_EQ(status, STATUS_BUFFER_OVERFLOW);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, RegistryBaseDriverPathTest, testing::Values(0, 1, 258, 259, 260, 300));

TEST_F(RegistrySettingsProviderTest, StringArgumentsAreChecked)
{
    framework_.SetString(L"WweDllPath", L"engine.dll");
    uint16_t capacity = 40;
    // The status names the argument at fault: 2 for the buffer, 3 for a capacity that is null or
    // zero.
    EXPECT_EQ(provider_.GetWweDllPath(nullptr, &capacity), STATUS_INVALID_PARAMETER_2);
    wchar_t buffer[10];
    capacity = 0;
    EXPECT_EQ(provider_.GetWweDllPath(buffer, &capacity), STATUS_INVALID_PARAMETER_3);
    EXPECT_EQ(provider_.GetWweDllPath(buffer, nullptr), STATUS_INVALID_PARAMETER_3);
    // The arguments are checked before the key is opened, so a bad call costs no registry access.
    EXPECT_EQ(framework_.OpenCount(), 0u);

    // A capacity that is not a whole number of characters: the terminator
    // needs a whole character of room after the text.
    wchar_t wide[12];
    // "engine.dll" has 10 characters and needs room for 11. With a wchar_t of two bytes, 21 bytes
    // are refused, while 23 are enough and the odd byte stays unused. Capacity is set anew each
    // time because the call overwrites it.
    capacity = sizeof(wchar_t) * 11 - 1;
    EXPECT_EQ(provider_.GetWweDllPath(wide, &capacity), STATUS_BUFFER_OVERFLOW);
    capacity = sizeof(wchar_t) * 11 + 1;
    EXPECT_EQ(provider_.GetWweDllPath(wide, &capacity), STATUS_SUCCESS);
    EXPECT_EQ(capacity, sizeof(wchar_t) * 10);
    EXPECT_EQ(std::wstring(wide), L"engine.dll");
}

// The provider with a consumer of its trace messages.
class TracedProviderTest : public RegistrySettingsProviderTest {
protected:
    void SetUp() override
    {
        // The session is started before the consumer is attached, and TearDown stops them in the
        // opposite order.
        GetTraceSession().Start(nullptr, nullptr);
        consumer_.Start(kQuoraneTraceControlGuid, TRACE_LEVEL_VERBOSE, TRACE_FLAG_SYSTEM);
    }
    void TearDown() override
    {
        consumer_.Stop();
        GetTraceSession().Stop();
        // This override replaces the base version, so the check for closed keys runs only if it is
        // called here.
        RegistrySettingsProviderTest::TearDown();
    }

    bool Traced(const std::string& part) const
    {
        return !TracedLines(part).empty();
    }
    // Returns the matching lines in the order they were recorded, so tests can compare sequences
    // as well as presence.
    std::vector<std::string> TracedLines(const std::string& part) const
    {
        std::vector<std::string> lines;
        for (const auto& record : consumer_.RecordsOf(kProviderMessages)) {
            if (record.Text().find(part) != std::string::npos) {
                lines.push_back(record.Text());
            }
        }
        return lines;
    }

    fixtures::CapturingTraceConsumer consumer_;
};

using PhraseIdTest = TracedProviderTest;
using NumberDefaultTest = TracedProviderTest;

// Each number that falls back traces its name and default; only the burst
// mask's default is an error.
TEST_F(NumberDefaultTest, IsTracedWithTheValueNameAtItsLevel)
{
    ExpectDefaultNumbers(provider_);
    const std::vector<std::string> all = TracedLines(", default ");
    EXPECT_EQ(all, (std::vector<std::string>{
                       "RegistrySettingsProvider::QueryULongValueOr: ProcessingTiemout not read, default 2000",
                       "RegistrySettingsProvider::QueryULongValueOr: SelfTriggerTimeout not read, default 200",
                       "RegistrySettingsProvider::QueryULongValueOr: BurstProcessingMask not read, default 0",
                       "RegistrySettingsProvider::QueryULongValueOr: LogKpdStatistics not read, default 0",
                       "RegistrySettingsProvider::QueryULongValueOr: SilenceStability10ms not read, default 100",
                       "RegistrySettingsProvider::QueryULongValueOr: NonSilenceStability10ms not read, default 5",
                       "RegistrySettingsProvider::QueryULongValueOr: EnablePerformanceLogger not read, default 0",
                   }));

    // Drops the seven lines from the first round. Starting the consumer again at error level then
    // lets only the burst mask's line through.
    consumer_.Clear();
    consumer_.Start(kQuoraneTraceControlGuid, TRACE_LEVEL_ERROR, TRACE_FLAG_SYSTEM);
    ExpectDefaultNumbers(provider_);
    EXPECT_EQ(TracedLines(", default "),
              (std::vector<std::string>{"RegistrySettingsProvider::QueryULongValueOr: BurstProcessingMask not read, default 0"}));
}

TEST_F(PhraseIdTest, ParsesABracedGuidAndFallsBackToTheZeroGuid)
{
    framework_.SetString(L"WweDllVaPhraseId", L"{70FC3A9A-D1BE-43F6-972C-62C9062E2607}");
    EXPECT_EQ(provider_.GetWweDllVaPhraseId(), kVendor);

    framework_.SetString(L"WweDllVaPhraseId", L"");
    EXPECT_EQ(provider_.GetWweDllVaPhraseId(), GUID_NULL);
    EXPECT_TRUE(Traced("WweDllVaPhraseId is empty"));

    // The same GUID without braces is rejected. The zero GUID is also the result for other
    // fallbacks, so the trace text is what identifies the reason.
    framework_.SetString(L"WweDllVaPhraseId", L"70FC3A9A-D1BE-43F6-972C-62C9062E2607");
    EXPECT_EQ(provider_.GetWweDllVaPhraseId(), GUID_NULL);
    EXPECT_TRUE(Traced("not a GUID"));
}

TEST(RegistrySettingsEngineMapTest, AsksTheReaderForTheVendorsEntry)
{
    auto reader = std::make_unique<ScriptedRegistryReader>(std::vector<uint8_t>{'e', '.', 'd', 'l', 'l', 0});
    // The provider owns the reader after the move, so this pointer is valid as long as the
    // provider lives.
    ScriptedRegistryReader* seen = reader.get();
    RegistrySettingsProvider provider(std::move(reader));
    std::string path;
    EXPECT_EQ(provider.GetWweDllPathForVendor(kVendor, path), STATUS_SUCCESS);
    // The explicit length of 6 takes in the literal's own terminator. Without it, the std::string
    // would hold 5 characters and differ from the path.
    EXPECT_EQ(path, std::string("e.dll", 6)) << "the bytes as read, terminator included";
    ASSERT_EQ(seen->asked.size(), 1u);
    EXPECT_EQ(seen->asked[0], "WweDllPath|WweMap\\{70FC3A9A-D1BE-43F6-972C-62C9062E2607}");
    // An empty default lets the provider recognize that nothing was read, which the next test
    // turns into a failure status.
    EXPECT_TRUE(seen->defaults[0].empty());
}

TEST(RegistrySettingsEngineMapTest, NothingReadFailsAndLeavesThePath)
{
    RegistrySettingsProvider provider(std::make_unique<ScriptedRegistryReader>(std::vector<uint8_t>()));
    std::string path = "keep";
    EXPECT_EQ(provider.GetWweDllPathForVendor(kVendor, path), STATUS_UNSUCCESSFUL);
    // The output is written only on success, so a caller may keep a previous path in it.
    EXPECT_EQ(path, "keep");
}

TEST(CreateSettingsProviderTest, LibraryHostGetsTheBuiltInDefaults)
{
    std::unique_ptr<ISettingsProvider> provider;
    // Passing no logger selects the defaults; the driver host test below passes one and gets the
    // registry provider.
    CreateSettingsProvider(nullptr, provider);
    EXPECT_NE(dynamic_cast<DefaultSettingsProvider*>(provider.get()), nullptr);
}

// Notes whether its owner already held its successor when it was destroyed.
class WatchedProvider : public DefaultSettingsProvider {
public:
    WatchedProvider(std::unique_ptr<ISettingsProvider>& owner, bool& replacedFirst)
        : owner_(owner), replacedFirst_(replacedFirst)
    {
    }
    // Looks at the owning pointer during destruction. It already holds another object if the new
    // provider was stored first, and is null or still points here if the old one was removed
    // beforehand.
    ~WatchedProvider() override { replacedFirst_ = owner_ != nullptr && owner_.get() != this; }

private:
    // A reference to the unique_ptr that owns this object, so that pointer and the flag have to
    // outlive it.
    std::unique_ptr<ISettingsProvider>& owner_;
    bool& replacedFirst_;
};

TEST(CreateSettingsProviderTest, DriverHostReadsTheRegistryAndTheDspEngineMap)
{
    RegistryParametersFramework framework;
    framework.SetDword(L"SilenceStability10ms", 42);
    const std::wstring interfacePath =
        platform::RegisterDeviceInterface(kAudioDspInterfaceClass, L"\\\\?\\ROOT#DSP#0000", kAudioDspReferenceName);
    // The engine map lies under the key of the device interface, not under the driver's
    // parameters, so the interface has to be registered first to obtain its path.
    platform::SetRegistryString(platform::DeviceInterfaceKeyPath(interfacePath) +
                                    L"\\WweMap\\{70FC3A9A-D1BE-43F6-972C-62C9062E2607}",
                                L"WweDllPath", L"/engines/vendor.dll");
    foundation_tests::CapturedLogger log;

    std::unique_ptr<ISettingsProvider> provider;
    bool replacedFirst = false;
    // The object receives a reference to the pointer that is about to own it. That works because
    // the constructor only binds the reference and does not read it.
    provider = std::make_unique<WatchedProvider>(provider, replacedFirst);
    CreateSettingsProvider(log.Logger(), provider);
    EXPECT_TRUE(replacedFirst) << "the new provider is stored before the old one is destroyed";
    ASSERT_NE(dynamic_cast<RegistrySettingsProvider*>(provider.get()), nullptr);

    EXPECT_EQ(provider->GetSilenceStability10ms(), 42u);
    std::string path;
    EXPECT_EQ(provider->GetWweDllPathForVendor(kVendor, path), STATUS_SUCCESS);
    // Compares up to the first terminator, because the path may carry the stored one as part of
    // its length.
    EXPECT_STREQ(path.c_str(), "/engines/vendor.dll");
    // No engine is registered for this GUID, so the call fails and the path from the successful
    // call stays in place.
    const GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(provider->GetWweDllPathForVendor(unknown, path), STATUS_UNSUCCESSFUL);
    EXPECT_STREQ(path.c_str(), "/engines/vendor.dll");
    // Destroyed before the count is taken, so a key held by the provider or its reader until
    // destruction is not mistaken for a leak.
    provider.reset();
    EXPECT_EQ(platform::OpenRegistryKeyCount(), 0u);
}

} // namespace
