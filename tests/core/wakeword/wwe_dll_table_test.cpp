// The DLL table and the engine wrapper against the real stand-in engine and
// its variants, loaded through the system's own loading code.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/wakeword/wwe_dll_table.h"
#include "engines/control/wake_word_control.h"
#include "foundation/default_settings_provider.h"
#include "host/trace_session.h"
#include "platform/software_tracing.h"
#include "tests/core/wakeword/engine_folder.h"
#include "tests/fixtures/wake_word_fakes.h"
#include "tests/fixtures/capturing_trace_consumer.h"
#include "tests/fixtures/config_entry_builder.h"

namespace {

namespace control = engine_control::wake_word;
using wake_word_test::EngineFolder;
using wake_word_test::OutputPath;

// Has to equal the id that the second-vendor engine reports, and its text form is spelled out
// again in the trace check further down.
constexpr GUID kSecondVendor = {0x5E1C0A7D, 0x2B44, 0x4C8E, {0x9A, 0x31, 0x7F, 0x0D, 0x3C, 0x6B, 0x8E, 0x52}};
constexpr GUID kPhrase = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

// The library host's settings, with engine paths per vendor as a test gives them.
class EngineMapSettings : public DefaultSettingsProvider {
public:
    // Counts every question, even one that has no scripted answer and goes on to the base class.
    // Tests use the count to tell whether the table kept an engine or had to ask again.
    NTSTATUS GetWweDllPathForVendor(const GUID& vendor, std::string& path) override
    {
        ++asked[vendor];
        const auto found = answers.find(vendor);
        if (found == answers.end()) {
            return DefaultSettingsProvider::GetWweDllPathForVendor(vendor, path);
        }
        // The path is filled in even when the scripted status is an error, so the status alone
        // decides whether the table may use it.
        path = found->second.second;
        return found->second.first;
    }

    std::map<GUID, std::pair<NTSTATUS, std::string>, GuidByteLess> answers;
    std::map<GUID, int, GuidByteLess> asked;
};

std::vector<uint8_t> EntryFor(const GUID& vendor)
{
    fixtures::ConfigEntryBuilder builder;
    builder.vendor = vendor;
    builder.phrase = kPhrase;
    return builder.Build();
}

// The reference points into the vector's own bytes. Keep the vector in a named variable for as
// long as the entry is used, as the tests do.
const QvConfigEntry& AsEntry(const std::vector<uint8_t>& bytes)
{
    return *reinterpret_cast<const QvConfigEntry*>(bytes.data());
}

class WweDllTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Load and unload counts are kept outside the fixture, so they are cleared here for the
        // exact counts in each test to hold.
        control::Reset();
        GetTraceSession().Start(nullptr, nullptr);
        // Only error-level traces of the system flag are asked for. The consumer starts after the
        // session and stops before it.
        traces_.Start(kQuoraneTraceControlGuid, TRACE_LEVEL_ERROR, TRACE_FLAG_SYSTEM);
    }
    void TearDown() override
    {
        traces_.Stop();
        GetTraceSession().Stop();
    }

    // Looks for the text anywhere in any record captured so far in the test, not just in those
    // since the last call.
    bool Traced(const std::string& part)
    {
        for (const auto& record : traces_.Records()) {
            if (record.Text().find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    fixtures::CapturingTraceConsumer traces_;
    wake_word_test::LineLogger logger_;
    EngineMapSettings settings_;
};

TEST_F(WweDllTableTest, LoadsTheDefaultEngineFromTheSystemFolderOnce)
{
    EngineFolder folder(true);
    ASSERT_TRUE(folder.Loaded());
    {
        // The inner scope destroys the table while the folder still exists, so the unload can be
        // counted afterwards.
        WweDllTable table(&settings_, &logger_);
        EXPECT_EQ(control::Engine("WakeWordEngine").loads, 1u);
        const auto entry = EntryFor(kDefaultEngineVendorId);
        IWoVEngineDllWrapper* first = nullptr;
        IWoVEngineDllWrapper* second = nullptr;
        ASSERT_EQ(table.Get(AsEntry(entry), &first), STATUS_SUCCESS);
        ASSERT_EQ(table.Get(AsEntry(entry), &second), STATUS_SUCCESS);
        EXPECT_EQ(first, second);
        EXPECT_EQ(first->GetVendorId(), kDefaultEngineVendorId);
        EXPECT_NE(first->GetBuildVersion(), nullptr);
        EXPECT_EQ(control::Engine("WakeWordEngine").loads, 1u);
        // The constructor has already loaded this engine, so both calls are answered from the
        // table and the settings are never consulted.
        EXPECT_TRUE(settings_.asked.empty());
    }
    EXPECT_EQ(control::Engine("WakeWordEngine").unloads, 1u);
}

TEST_F(WweDllTableTest, WithoutTheSystemModuleConstructionThrows)
{
    // No EngineFolder is made here, which leaves the system's module unloaded.
    try {
        WweDllTable table(&settings_, &logger_);
        ADD_FAILURE() << "constructed without QuoraneDrv.dll";
    } catch (const std::runtime_error& failure) {
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(std::string(failure.what()).rfind("Could not get ", 0), 0u) << failure.what();
    }
}

TEST_F(WweDllTableTest, AMissingDefaultEngineLeavesTheTableEmpty)
{
    EngineFolder folder(false);
    ASSERT_TRUE(folder.Loaded());
    // A missing default engine is traced but does not throw, unlike a missing system module. The
    // table then treats the default vendor like any other and asks the settings once.
    WweDllTable table(&settings_, &logger_);
    EXPECT_TRUE(Traced("Failed to load Dll! Dll path: "));
    const auto entry = EntryFor(kDefaultEngineVendorId);
    IWoVEngineDllWrapper* wrapper = nullptr;
    EXPECT_EQ(table.Get(AsEntry(entry), &wrapper), STATUS_UNSUCCESSFUL); // the library host has no engine map
    EXPECT_EQ(wrapper, nullptr);
    EXPECT_EQ(settings_.asked[kDefaultEngineVendorId], 1);
    EXPECT_TRUE(Traced("{70FC3A9A-D1BE-43F6-972C-62C9062E2607}"));
}

TEST_F(WweDllTableTest, OtherVendorsComeFromTheSettingsUnlessTheyAnswerAnError)
{
    EngineFolder folder(true);
    const std::string path = OutputPath("variants/WakeWordEngineSecondVendor.dll").string();
    struct Case {
        uint32_t answer;
        bool loads;
    };
    // The top two bits of an NTSTATUS give its severity, and only 3, an error, stops the load.
    // 0x40000001 has 1, 0x80000005 has 2 and 0xBFFFFFFF is the last value with 2, so all of these
    // load; 0xC0000001 has 3 and is refused although a usable path came with it.
    for (const Case item : {Case{0, true}, Case{0x40000001, true}, Case{0x80000005, true}, Case{0xBFFFFFFF, true},
                            Case{0xC00000BB, false}, Case{0xC0000001, false}}) {
        // Each round needs fresh counts and a fresh table, or an engine kept from the round before
        // would answer without asking.
        control::Reset();
        settings_.asked.clear();
        settings_.answers[kSecondVendor] = {static_cast<NTSTATUS>(item.answer), path};
        WweDllTable table(&settings_, &logger_);
        const auto entry = EntryFor(kSecondVendor);
        IWoVEngineDllWrapper* wrapper = nullptr;
        const NTSTATUS status = table.Get(AsEntry(entry), &wrapper);
        if (item.loads) {
            ASSERT_EQ(status, STATUS_SUCCESS) << std::hex << item.answer;
            EXPECT_EQ(wrapper->GetVendorId(), kSecondVendor);
            ASSERT_EQ(table.Get(AsEntry(entry), &wrapper), STATUS_SUCCESS);
            EXPECT_EQ(settings_.asked[kSecondVendor], 1); // loaded once, kept
            EXPECT_EQ(control::Engine("WakeWordEngineSecondVendor").loads, 1u);
        } else {
            EXPECT_EQ(status, STATUS_UNSUCCESSFUL) << std::hex << item.answer;
            EXPECT_EQ(wrapper, nullptr);
            EXPECT_EQ(control::Engine("WakeWordEngineSecondVendor").loads, 0u);
            EXPECT_TRUE(Traced("{5E1C0A7D-2B44-4C8E-9A31-7F0D3C6B8E52}"));
        }
    }
}

TEST_F(WweDllTableTest, AnEngineLackingAnEntryPointIsRefusedAndTriedAgain)
{
    EngineFolder folder(true);
    // One table serves all rounds on purpose: a refused engine must leave nothing behind that
    // would answer for the same vendor in the next round.
    WweDllTable table(&settings_, &logger_);
    for (const char* missing : {"GetVendorId", "GetApiVersion", "GetBuildVersion", "CreateWoVEngineInstance",
                                "ReleaseWoVEngineInstance", "GetChunkSizeIn10Ms", "UpdateConfiguration", "Verify",
                                "OnReferenceSignalLevelChanged", "Reset"}) {
        const std::string variant = std::string("WakeWordEngineWithout") + missing;
        settings_.answers[kSecondVendor] = {0, OutputPath("variants/" + variant + ".dll").string()};
        // The vendor is the same in every round, so its count starts over. The engine counts need
        // no reset, as each variant has its own name.
        settings_.asked.clear();
        const auto entry = EntryFor(kSecondVendor);
        IWoVEngineDllWrapper* wrapper = nullptr;
        EXPECT_EQ(table.Get(AsEntry(entry), &wrapper), STATUS_UNSUCCESSFUL) << missing;
        EXPECT_EQ(table.Get(AsEntry(entry), &wrapper), STATUS_UNSUCCESSFUL) << missing;
        EXPECT_EQ(wrapper, nullptr);
        // Two calls to Get mean two questions, two loads and two unloads: a failure is not
        // remembered, and a library that was loaded but refused is let go at once.
        EXPECT_EQ(settings_.asked[kSecondVendor], 2) << missing;
        EXPECT_EQ(control::Engine(variant).loads, 2u) << missing;
        EXPECT_EQ(control::Engine(variant).unloads, 2u) << missing;
        // 0x7f is 127, the Windows code for a procedure that was not found, so the trace names the
        // very entry point the variant lacks.
        EXPECT_TRUE(Traced(std::string("Failed to load Dll function: ") + missing + ", error code: 0x7f")) << missing;
    }
}

TEST_F(WweDllTableTest, AddingAVendorAgainReleasesTheEarlierWrapper)
{
    EngineFolder folder(true);
    const auto path = OutputPath("variants/WakeWordEngineSecondVendor.dll");
    {
        WweDllTable table(&settings_, &logger_);
        EXPECT_EQ(table.Add(kSecondVendor, path), STATUS_SUCCESS);
        // Windows counts the loads of one file. The second wrapper raises the count to 2 before
        // the first lets go and brings it back to 1. Releasing first would drop it to 0 and unload
        // the file, and the check for no unloads would fail.
        EXPECT_EQ(table.Add(kSecondVendor, path), STATUS_SUCCESS);
        EXPECT_EQ(table.Add(kSecondVendor, OutputPath("variants/NoSuchEngine.dll")), STATUS_UNSUCCESSFUL);
        // A failed load keeps what was there.
        const auto entry = EntryFor(kSecondVendor);
        IWoVEngineDllWrapper* wrapper = nullptr;
        ASSERT_EQ(table.Get(AsEntry(entry), &wrapper), STATUS_SUCCESS);
        EXPECT_EQ(wrapper->GetVendorId(), kSecondVendor);
        EXPECT_EQ(control::Engine("WakeWordEngineSecondVendor").unloads, 0u);
    }
    // One load of the file; it goes only when both wrappers have let it go.
    EXPECT_EQ(control::Engine("WakeWordEngineSecondVendor").loads, 1u);
    // An earlier wrapper that was never released would hold the file in memory and leave this at
    // 0.
    EXPECT_EQ(control::Engine("WakeWordEngineSecondVendor").unloads, 1u);
}

} // namespace
