/*
 * Checks how RynIoctlRegistryReader finds the audio DSP interface, opens its registry key and
 * returns a value as bytes, or the caller's default when a step fails. Each test fills the
 * platform layer's interface list and registry, reads through GetValue or GetRegistryKeyValue, and
 * compares the bytes and often the captured log entries. A path once found is kept by the reader,
 * so the order of registering and reading matters. ScriptedReader makes single steps of a read
 * fail or lets the value change between them, and TearDown checks that no key stayed open.
 */
#include "foundation/ioctl_registry_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "captured_logger.h"
#include "foundation/log_level.h"
#include "foundation/ryn_ioctl_registry_reader.h"
#include "platform/registry.h"

namespace {

using foundation_tests::CapturedLogger;
using foundation_tests::LoggedEntry;

// MapKey spells the same path as a wide string; the two have to stay equal, or the reader looks
// where nothing was stored.
constexpr const char* kSubKey = "WweMap\\{70FC3A9A-D1BE-43F6-972C-62C9062E2607}";
// Two bytes that no value stored by these tests reads back as, so a returned default cannot be
// mistaken for a real value.
const std::vector<uint8_t> kDefault = {0xDE, 0xFA};

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The form in which string values come back: the characters and one terminating zero, so
// "late.dll" is nine bytes.
std::vector<uint8_t> Terminated(const std::string& text)
{
    std::vector<uint8_t> bytes = Bytes(text);
    bytes.push_back(0);
    return bytes;
}

// Registers an interface of the DSP class and returns its key path.
std::wstring RegisterDsp(const std::wstring& link, const std::wstring& reference)
{
    return platform::DeviceInterfaceKeyPath(
        platform::RegisterDeviceInterface(kAudioDspInterfaceClass, link, reference));
}

std::wstring MapKey(const std::wstring& interfaceKey)
{
    return interfaceKey + L"\\WweMap\\{70FC3A9A-D1BE-43F6-972C-62C9062E2607}";
}

// True if one entry matches in all three fields; the position of the entry and repeats are not
// checked.
bool Logged(const std::vector<LoggedEntry>& entries, const std::string& function, uint32_t level,
            const std::string& message)
{
    for (const LoggedEntry& entry : entries) {
        if (entry.function == function && entry.level == level && entry.message == message) {
            return true;
        }
    }
    return false;
}

class IoctlRegistryReaderTest : public testing::Test {
protected:
    // Runs after each test. The reader of ScriptedReaderTest is a fixture member and still alive
    // at this point, so keys have to be closed by each read and not by a destructor.
    void TearDown() override { EXPECT_EQ(platform::OpenRegistryKeyCount(), 0u) << "a key was left open"; }

    std::vector<uint8_t> Read(RegistryReader& reader, const char* valueName = "WweDllPath")
    {
        return reader.GetValue(valueName, kDefault, kSubKey);
    }

    CapturedLogger log_;
};

TEST_F(IoctlRegistryReaderTest, ReadsTheEngineMapOfTheDspInterface)
{
    // The reference is registered in mixed case. The search logs its own name in lower case, but
    // the path it found in the registered spelling.
    const std::wstring key = RegisterDsp(L"\\\\?\\ROOT#MEDIA#0000#{iface}", L"KalvoApp2AudioDspIface");
    platform::SetRegistryString(MapKey(key), L"WweDllPath", L"C:\\Engines\\Vendor.dll");

    RynIoctlRegistryReader reader(log_.Logger());
    EXPECT_EQ(Read(reader), Terminated("C:\\Engines\\Vendor.dll"));

    const auto entries = log_.Entries();
    EXPECT_TRUE(Logged(entries, "IoctlRegistryReader::GetDeviceInterfaceName", OZLLogger::kLogLevelInformation,
                       "Entry, searching interface guid: {5C2E81A4-93D7-4B1F-A60E-3F71C824D95B}, interface name: "
                       "kalvoapp2audiodspiface."));
    EXPECT_TRUE(Logged(entries, "IoctlRegistryReader::GetDeviceInterfaceName", OZLLogger::kLogLevelInformation,
                       "Device interface found \\\\?\\ROOT#MEDIA#0000#{iface}\\KalvoApp2AudioDspIface."));
    EXPECT_TRUE(Logged(entries, "RegistryReader::GetRegistryKeyValue", OZLLogger::kLogLevelVerbose,
                       std::string("Entry, subkeyName: ") + kSubKey + ", valueName: WweDllPath."));
    // The path has 21 characters, and the terminating zero makes 22 bytes.
    EXPECT_TRUE(
        Logged(entries, "RegistryReader::GetRegistryKeyValue", OZLLogger::kLogLevelVerbose, "Exit, data size: 22."));
}

TEST_F(IoctlRegistryReaderTest, ValuesComeBackInTheirAnsiForm)
{
    // Set before the read, because the reader expands the REG_EXPAND_SZ value when it fetches it.
    setenv("QuoraneEngineFolder", "/opt/engines", 1);
    const std::wstring map = MapKey(RegisterDsp(L"link", L"kalvoapp2audiodspiface"));
    // One wide character becomes the two bytes C3 A9, so the narrow form here is UTF-8, and the
    // result is seven bytes with the terminator.
    platform::SetRegistryString(map, L"Text", L"\u00e9.dll");
    platform::SetRegistryString(map, L"Expand", L"%QuoraneEngineFolder%/e.dll", REG_EXPAND_SZ);
    // A number comes back as its four bytes in little-endian order, lowest first: 0D 0C 0B 0A.
    platform::SetRegistryDword(map, L"Number", 0x0A0B0C0D);
    platform::SetRegistryBinary(map, L"Empty", {});

    struct Case {
        const char* name;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"Text", Terminated("\xc3\xa9.dll")},
        {"Expand", Terminated("/opt/engines/e.dll")},
        {"Number", {0x0D, 0x0C, 0x0B, 0x0A}},
        {"Empty", {}}, // a value of zero bytes is a value, not a failure
    };
    // One reader serves all the cases, so those after the first use the path it has already found.
    RynIoctlRegistryReader reader(log_.Logger());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(reader, c.name), c.expected);
    }
}

TEST_F(IoctlRegistryReaderTest, TakesTheFirstListedMatchInAnyLetterCase)
{
    // Right class but wrong reference: the search has to pass over it and go on.
    platform::RegisterDeviceInterface(kAudioDspInterfaceClass, L"first", L"OtherReference");
    const std::wstring second = RegisterDsp(L"SECOND", L"KALVOAPP2AUDIODSPIFACE");
    const std::wstring third = RegisterDsp(L"third", L"kalvoapp2audiodspiface");
    // An interface of another class is never considered, even when listed first by link.
    const GUID otherClass = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    platform::RegisterDeviceInterface(otherClass, L"aaa", L"kalvoapp2audiodspiface");
    platform::SetRegistryString(MapKey(second), L"WweDllPath", L"second.dll");
    platform::SetRegistryString(MapKey(third), L"WweDllPath", L"third.dll");

    RynIoctlRegistryReader reader(log_.Logger());
    std::wstring path;
    // Called directly, the search hands out the path in its registered case, although the
    // comparison ignored case.
    EXPECT_EQ(reader.GetDeviceInterfaceName(path), CR_SUCCESS);
    EXPECT_EQ(path, L"SECOND\\KALVOAPP2AUDIODSPIFACE");
    EXPECT_EQ(Read(reader), Terminated("second.dll"));
}

TEST_F(IoctlRegistryReaderTest, InterfacesThatAreNotPresentCount)
{
    // Registered as not present, so it is found only if the search asks for all interfaces and not
    // just the active ones.
    const std::wstring key = platform::DeviceInterfaceKeyPath(platform::RegisterDeviceInterface(
        kAudioDspInterfaceClass, L"gone", L"kalvoapp2audiodspiface", /*present=*/false));
    platform::SetRegistryString(MapKey(key), L"WweDllPath", L"gone.dll");
    RynIoctlRegistryReader reader(log_.Logger());
    EXPECT_EQ(Read(reader), Terminated("gone.dll"));
}

TEST_F(IoctlRegistryReaderTest, WithoutAnInterfaceGivesTheDefaultAndSearchesAgainNextTime)
{
    // With this entry the list is not empty, so the search fails on the comparison rather than for
    // want of entries.
    platform::RegisterDeviceInterface(kAudioDspInterfaceClass, L"link", L"unrelated");
    RynIoctlRegistryReader reader(log_.Logger());
    EXPECT_EQ(Read(reader), kDefault);
    EXPECT_TRUE(Logged(log_.Entries(), "RegistryReader::GetRegistryKeyValue", OZLLogger::kLogLevelWarning,
                       "Could not read WweDllPath key, GetRegistryKey result: 19"));

    // The same reader is used again: a failed search is not remembered, so the interface
    // registered meanwhile is found.
    platform::SetRegistryString(MapKey(RegisterDsp(L"late", L"kalvoapp2audiodspiface")), L"WweDllPath", L"late.dll");
    EXPECT_EQ(Read(reader), Terminated("late.dll"));
}

TEST_F(IoctlRegistryReaderTest, KeepsTheFoundPathEvenWhenTheInterfaceGoesAway)
{
    // The interface path is kept because RemoveDeviceInterface takes it, whereas the registry
    // calls need the key path made from it.
    const std::wstring path =
        platform::RegisterDeviceInterface(kAudioDspInterfaceClass, L"a", L"kalvoapp2audiodspiface");
    platform::SetRegistryString(MapKey(platform::DeviceInterfaceKeyPath(path)), L"WweDllPath", L"a.dll");
    RynIoctlRegistryReader reader(log_.Logger());
    EXPECT_EQ(Read(reader), Terminated("a.dll"));

    ASSERT_TRUE(platform::RemoveDeviceInterface(path));
    // A new search would find this one and return b.dll. The default shows that the reader stays
    // with the removed interface's path.
    platform::SetRegistryString(MapKey(RegisterDsp(L"b", L"kalvoapp2audiodspiface")), L"WweDllPath", L"b.dll");
    EXPECT_EQ(Read(reader), kDefault);
    EXPECT_TRUE(Logged(log_.Entries(), "RegistryReader::GetRegistryKeyValue", OZLLogger::kLogLevelWarning,
                       "Could not read WweDllPath key, GetRegistryKey result: 55"));
}

TEST_F(IoctlRegistryReaderTest, MissingSubKeyOrValueGivesTheDefaultWithTheKeyClosed)
{
    // The subkey exists but holds only another value, so the first read misses the value and the
    // second, with another subkey, misses the key.
    platform::SetRegistryString(MapKey(RegisterDsp(L"link", L"kalvoapp2audiodspiface")), L"Other", L"x");
    RynIoctlRegistryReader reader(log_.Logger());
    EXPECT_EQ(Read(reader), kDefault);
    EXPECT_EQ(reader.GetValue("WweDllPath", kDefault, "WweMap\\{00000000-0000-0000-0000-000000000000}"), kDefault);
    const auto entries = log_.Entries();
    EXPECT_TRUE(Logged(entries, "RegistryReader::GetRegistryKeyValue", OZLLogger::kLogLevelWarning,
                       "Could not get WweDllPath registry key size, result: 2."));
    // The key was opened, so the exit line is still written, with size 0; after a failed open
    // there is none.
    EXPECT_TRUE(
        Logged(entries, "RegistryReader::GetRegistryKeyValue", OZLLogger::kLogLevelVerbose, "Exit, data size: 0."));
}

TEST_F(IoctlRegistryReaderTest, SearchesAgainWhenTheListGrowsBetweenItsQueries)
{
    RegisterDsp(L"first", L"unrelated");
    int sizeQueries = 0;
    // The hook runs between the reader's query for the list length and its query for the list
    // itself.
    platform::SetDeviceInterfaceListSizeHook([&sizeQueries] {
        // Only the first query grows the list; otherwise the length would be outdated on each
        // retry.
        if (++sizeQueries == 1) {
            // Long enough that the list no longer fits the length just reported.
            const std::wstring key = RegisterDsp(L"grown-while-listing-with-a-long-link", L"kalvoapp2audiodspiface");
            platform::SetRegistryString(MapKey(key), L"WweDllPath", L"grown.dll");
        }
    });
    RynIoctlRegistryReader reader(log_.Logger());
    EXPECT_EQ(Read(reader), Terminated("grown.dll"));
    // One query for the outdated length and one for the retry that succeeds.
    EXPECT_EQ(sizeQueries, 2);
    // The hook holds a reference to the local counter, so it has to be removed before the test
    // returns.
    platform::SetDeviceInterfaceListSizeHook(nullptr);
}

// Lets a test break single steps of a read on an open DSP key.
class ScriptedReader : public RynIoctlRegistryReader {
public:
    using RynIoctlRegistryReader::RynIoctlRegistryReader;

    // A read queries twice: first with null data to learn the size, then with a buffer to fetch
    // the value. The null pointer is how this override tells them apart.
    LSTATUS QueryValue(HKEY key, const char* subKey, const char* valueName, DWORD flags, DWORD* type, void* data,
                       DWORD* size) override
    {
        // Counted before the comparison, so the first query is number 1 and a throwOnQuery of 0
        // never matches.
        ++queries;
        if (throwOnQuery == queries) {
            throw std::runtime_error("registry gone");
        }
        const LSTATUS status = RynIoctlRegistryReader::QueryValue(key, subKey, valueName, flags, type, data, size);
        // Runs when the size is already settled but the value not yet fetched, the gap in which a
        // value can change.
        if (afterSizeQuery && data == nullptr) {
            afterSizeQuery();
        }
        return status;
    }
    LSTATUS CloseKey(HKEY key) override
    {
        ++closes;
        // The key is really closed even when a failure is reported, so the open-key check in
        // TearDown still holds.
        const LSTATUS status = RynIoctlRegistryReader::CloseKey(key);
        return closeResult != 0 ? closeResult : status;
    }

    int queries = 0;
    int throwOnQuery = 0;
    int closes = 0;
    // Zero passes the real result on; any other value replaces it.
    LSTATUS closeResult = 0;
    std::function<void()> afterSizeQuery;
};

class ScriptedReaderTest : public IoctlRegistryReaderTest {
protected:
    void SetUp() override
    {
        // reader_ is constructed before SetUp runs. Registering afterwards is enough because the
        // search happens on reading.
        map_ = MapKey(RegisterDsp(L"link", L"kalvoapp2audiodspiface"));
        platform::SetRegistryString(map_, L"WweDllPath", L"engine.dll");
    }

    std::wstring map_;
    // log_ belongs to the base fixture, so it is constructed before the reader and destroyed after
    // it.
    ScriptedReader reader_{log_.Logger()};
};

TEST_F(ScriptedReaderTest, CaughtExceptionGivesTheDefaultAndClosesTheKey)
{
    // Step 1 throws in the size query, step 2 in the value query.
    for (int step : {1, 2}) {
        SCOPED_TRACE(step);
        reader_.throwOnQuery = step;
        const int closes = reader_.closes;
        // throwOnQuery is compared with the running count, so the count restarts before each of
        // the two reads; otherwise the second would pass the mark and succeed.
        reader_.queries = 0;
        std::vector<uint8_t> out;
        EXPECT_NE(reader_.GetRegistryKeyValue(kSubKey, "WweDllPath", out), 0);
        reader_.queries = 0;
        EXPECT_EQ(Read(reader_), kDefault);
        // Two reads were made, and each closed its key once in spite of the exception.
        EXPECT_EQ(reader_.closes, closes + 2);
    }
    // The logger gives each line of a message its own entry.
    const auto entries = log_.Entries();
    EXPECT_TRUE(Logged(entries, "RegistryReader::GetRegistryKeyValue", OZLLogger::kLogLevelError,
                       "Exception thrown while reading WweDllPath key."));
    EXPECT_TRUE(Logged(entries, "RegistryReader::GetRegistryKeyValue", OZLLogger::kLogLevelError, "registry gone."));
}

TEST_F(ScriptedReaderTest, FailedCloseIsLoggedAndKeepsTheValue)
{
    // The value has been fetched by the time the key is closed, so a failing close costs only a
    // log entry.
    reader_.closeResult = static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    EXPECT_EQ(Read(reader_), Terminated("engine.dll"));
    EXPECT_TRUE(Logged(log_.Entries(), "RegistryReader::GetRegistryKeyValue", OZLLogger::kLogLevelError,
                       "RegCloseKey failed, result: 6"));
}

TEST_F(ScriptedReaderTest, ValueThatGrowsAfterTheSizeQueryGivesTheDefault)
{
    // The size query reports 11 bytes for "engine.dll" and its terminator, but the new value needs
    // 25. A second attempt would succeed, so the default shows that there is none.
    reader_.afterSizeQuery = [this] { platform::SetRegistryString(map_, L"WweDllPath", L"a-much-longer-engine.dll"); };
    EXPECT_EQ(Read(reader_), kDefault);
    EXPECT_TRUE(Logged(log_.Entries(), "RegistryReader::GetRegistryKeyValue", OZLLogger::kLogLevelError,
                       "Could not get WweDllPath registry key value, result: 234."));
    EXPECT_EQ(reader_.closes, 1);
}

TEST_F(ScriptedReaderTest, FailedOpenReturnsAtOnceWithoutClosing)
{
    // Deletes the interface's key but leaves the interface registered: the search succeeds and
    // only the open fails.
    ASSERT_TRUE(platform::DeleteRegistryKey(platform::DeviceInterfaceKeyPath(L"link\\kalvoapp2audiodspiface")));
    std::vector<uint8_t> out;
    EXPECT_EQ(reader_.GetRegistryKeyValue(kSubKey, "WweDllPath", out), static_cast<int>(CR_NO_SUCH_REGISTRY_KEY));
    EXPECT_TRUE(out.empty());
    // No key was obtained, so there is nothing to query or close.
    EXPECT_EQ(reader_.closes, 0);
    EXPECT_EQ(reader_.queries, 0);
    for (const LoggedEntry& entry : log_.Entries()) {
        EXPECT_EQ(entry.message.rfind("Exit, data size", 0), std::string::npos) << "no exit line after a failed open";
    }
}

} // namespace
