/*
 * Takes registry file text through three layers: the parser alone, the loader that puts parsed
 * keys into the process's registry, and the host's entry point that starts from a file. Parser
 * tests compare keys, values and error lines, while loader tests read the result back through the
 * platform's registry calls, the device interface list and the system's own reader. The registry
 * is shared by the whole process, so tests that load into it reset it before and after. Inputs are
 * joined from shared pieces of text, and the expected error lines depend on how many lines each
 * piece holds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/ryn_ioctl_registry_reader.h"
#include "platform/registry.h"
#include "tests/fixtures/device_interface_list.h"
#include "tests/fixtures/temporary_folder.h"
#include "tools/framework_host/framework_host.h"
#include "tools/framework_host/registry_file_loader.h"
#include "tools/framework_host/registry_file_parser.h"

namespace {

using framework_host::RegistryFileLoader;
using framework_host::RegistryFileParser;

// Copies by iterator and not as a C string, so NUL characters inside the text reach the parser.
std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Wide(const std::wstring& text)
{
    // The extra element is the terminating NUL, which the parser is expected to store with text
    // values: "first" gives six wide characters, not five.
    std::vector<uint8_t> bytes((text.size() + 1) * sizeof(wchar_t));
    std::memcpy(bytes.data(), text.c_str(), bytes.size());
    return bytes;
}

const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

// A file that reads, and the one value it must give.
struct GoodCase {
    const char* name;
    std::string text;
    // Empty for the key's default value, which the file writes as @.
    std::wstring valueName;
    DWORD type;
    // The exact stored bytes: numbers with the lowest byte first, text as wide characters with
    // their terminator.
    std::vector<uint8_t> data;
};

void PrintTo(const GoodCase& value, std::ostream* out)
{
    *out << value.name;
}

class GoodRegistryFileTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodRegistryFileTest, GivesTheValueAsTheRegistryStoresIt)
{
    RegistryFileParser parser;
    ASSERT_TRUE(parser.Parse(Bytes(GetParam().text))) << parser.Error().Text();
    // Stops the test before the indexing below when the count is wrong.
    ASSERT_EQ(parser.Keys().size(), 1u);
    // The parser keeps the hive's name in the path, whereas lookups in the loaded registry leave
    // it out.
    EXPECT_EQ(parser.Keys()[0].path, L"HKEY_LOCAL_MACHINE\\Software\\Test");
    ASSERT_EQ(parser.Keys()[0].values.size(), 1u);
    const auto& value = parser.Keys()[0].values[0];
    EXPECT_EQ(value.name, GetParam().valueName);
    EXPECT_EQ(value.type, GetParam().type);
    EXPECT_EQ(value.data, GetParam().data);
}

// Some cases end lines with CR LF and others with LF alone; both must read. dword:0000000a is the
// number 10 and is stored as 0A 00 00 00. The hex(2) bytes are UTF-16 with the low byte first: 25
// 00 is %, 54 00 is T, and the closing 00 00 is the terminator. They must come out as the
// platform's wide text, not as the raw bytes of the file. In the two-line binary, the backslash at
// the line's end joins the lines and the indent is skipped.
INSTANTIATE_TEST_SUITE_P(
    Values, GoodRegistryFileTest,
    ::testing::Values(
        GoodCase{"dword", kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Test]\r\n\"Count\"=dword:0000000a\r\n", L"Count",
                 REG_DWORD, {0x0A, 0, 0, 0}},
        GoodCase{"dword upper-case digits", kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"N\"=dword:DEADBEEF\n",
                 L"N", REG_DWORD, {0xEF, 0xBE, 0xAD, 0xDE}},
        GoodCase{"text with escapes", kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"Path\"=\"C:\\\\a \\\"b\\\"\"\n",
                 L"Path", REG_SZ, Wide(L"C:\\a \"b\"")},
        GoodCase{"UTF-8 text", kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"T\"=\"gr\xC3\xBC\xC3\x9F\"\n", L"T",
                 REG_SZ, Wide(L"gr\u00FC\u00DF")},
        GoodCase{"default value", kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Test]\n@=\"first\"\n", L"", REG_SZ,
                 Wide(L"first")},
        GoodCase{"binary over two lines",
                 kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"Bin\"=hex:01,02,\\\n  ff,00\n", L"Bin",
                 REG_BINARY, {0x01, 0x02, 0xFF, 0x00}},
        GoodCase{"empty binary", kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"Bin\"=hex:\n", L"Bin", REG_BINARY,
                 {}},
        GoodCase{"quad word", kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"Q\"=hex(b):01,00,00,00,00,00,00,00\n",
                 L"Q", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
        GoodCase{"expandable text in UTF-16",
                 kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"E\"=hex(2):25,00,54,00,25,00,00,00\n", L"E",
                 REG_EXPAND_SZ, Wide(L"%T%")},
        GoodCase{"comments and blank lines",
                 "; made by hand\n" + kHeader + "; a comment\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n\n\"A\"=\"x\"\n",
                 L"A", REG_SZ, Wide(L"x")}));

TEST(RegistryFileParserTest, ReadsTheRegistryEditorsUtf16Files)
{
    const std::string text = kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Test]\r\n\"A\"=dword:00000001\r\n";
    // FF FE is the byte order mark of little-endian UTF-16.
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    for (char c : text) {
        // A zero high byte makes a valid UTF-16 unit only because the text is plain ASCII: W
        // becomes 57 00.
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
    }
    RegistryFileParser parser;
    ASSERT_TRUE(parser.Parse(bytes)) << parser.Error().Text();
    ASSERT_EQ(parser.Keys().size(), 1u);
    ASSERT_EQ(parser.Keys()[0].values.size(), 1u);
    EXPECT_EQ(parser.Keys()[0].values[0].data, (std::vector<uint8_t>{1, 0, 0, 0}));
}

// A file that is refused, and the line it is refused at.
struct BadCase {
    const char* name;
    std::string text;
    // Counted from 1, so even an empty file has a line to name.
    size_t line;
};

void PrintTo(const BadCase& value, std::ostream* out)
{
    *out << value.name;
}

class MalformedRegistryFileTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(MalformedRegistryFileTest, IsRefusedAtItsLine)
{
    RegistryFileParser parser;
    EXPECT_FALSE(parser.Parse(Bytes(GetParam().text)));
    EXPECT_EQ(parser.Error().line, GetParam().line) << parser.Error().Text();
    EXPECT_FALSE(parser.Error().message.empty());
    // Nothing parsed before the fault may stay behind. The case with a bad value in its second key
    // shows this, as its first key and value are good.
    EXPECT_TRUE(parser.Keys().empty());
}

const std::string kKey = "[HKEY_LOCAL_MACHINE\\Software\\Test]\n";

INSTANTIATE_TEST_SUITE_P(
    Files, MalformedRegistryFileTest,
    ::testing::Values(BadCase{"empty file", "", 1}, BadCase{"no header", kKey + "\"A\"=\"x\"\n", 1},
                      BadCase{"old header", "REGEDIT4\n" + kKey, 1},
                      BadCase{"value before a key", kHeader + "\"A\"=\"x\"\n", 3},
                      BadCase{"unclosed key", kHeader + "[HKEY_LOCAL_MACHINE\\Software\n", 3},
                      BadCase{"empty key", kHeader + "[]\n", 3},
                      BadCase{"empty key name", kHeader + "[HKEY_LOCAL_MACHINE\\\\Software]\n", 3},
                      BadCase{"key deletion", kHeader + "[-HKEY_LOCAL_MACHINE\\Software]\n", 3},
                      BadCase{"unquoted name", kHeader + kKey + "A=\"x\"\n", 4},
                      BadCase{"no equals sign", kHeader + kKey + "\"A\" \"x\"\n", 4},
                      BadCase{"unclosed text", kHeader + kKey + "\"A\"=\"x\n", 4},
                      BadCase{"unknown escape", kHeader + kKey + "\"A\"=\"a\\nb\"\n", 4},
                      BadCase{"text then more", kHeader + kKey + "\"A\"=\"x\" y\n", 4},
                      BadCase{"short dword", kHeader + kKey + "\"A\"=dword:0a\n", 4},
                      BadCase{"dword of nine digits", kHeader + kKey + "\"A\"=dword:00000000a\n", 4},
                      BadCase{"dword not hex", kHeader + kKey + "\"A\"=dword:0000000g\n", 4},
                      BadCase{"hex byte of one digit", kHeader + kKey + "\"A\"=hex:1,02\n", 4},
                      BadCase{"hex without colon", kHeader + kKey + "\"A\"=hex 01\n", 4},
                      BadCase{"hex type not hex", kHeader + kKey + "\"A\"=hex(z):01\n", 4},
                      BadCase{"continued past the end", kHeader + kKey + "\"A\"=hex:01,\\\n", 4},
                      BadCase{"odd UTF-16 string", kHeader + kKey + "\"A\"=hex(2):41\n", 4},
                      BadCase{"value deletion", kHeader + kKey + "\"A\"=-\n", 4},
                      BadCase{"unknown type", kHeader + kKey + "\"A\"=qword:1\n", 4},
                      BadCase{"second key's bad value", kHeader + kKey + "\"A\"=\"x\"\n" + kKey + "\"B\"=dword:1\n", 6},
                      BadCase{"not UTF-8", kHeader + kKey + "\"A\"=\"\xFF\xFE\xFD\"\n", 1},
                      BadCase{"NUL in a key path", kHeader + std::string("[HKEY_LOCAL_MACHINE\\So\0ft]\n", 27), 3},
                      BadCase{"NUL in a value name", kHeader + kKey + std::string("\"A\0B\"=\"x\"\n", 10), 4}));

// The loader over the process's registry.
class RegistryFileLoaderTest : public ::testing::Test {
protected:
    // Clears what an earlier test in the same process may have left, even one outside this
    // fixture.
    void SetUp() override
    {
        platform::ResetRegistry();
    }
    void TearDown() override
    {
        platform::ResetRegistry();
    }

    // Reads one value back from the loaded registry; the key is given without its hive. A key that
    // cannot be opened gives an empty vector, so a caller that must know whether the key exists
    // has to open it itself.
    static std::vector<uint8_t> Value(const std::wstring& key, const std::wstring& name)
    {
        HKEY opened = nullptr;
        std::vector<uint8_t> data;
        if (platform::OpenRegistryKeyByPath(key, &opened) != ERROR_SUCCESS) {
            return data;
        }
        DWORD type = REG_NONE;
        platform::QueryRegistryValue(opened, L"", name, &type, &data);
        // The key was opened above, so it is closed before the data is returned.
        RegCloseKey(opened);
        return data;
    }
};

// One key line and one value line. The key lies two levels below Device Parameters, so loading it
// must both register the interface and place the value in the right sub-key.
const std::string kDspInterface =
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{5C2E81A4-93D7-4B1F-A60E-3F71C824D95B}"
    "\\##?#ROOT#MEDIA#0000#{5C2E81A4-93D7-4B1F-A60E-3F71C824D95B}\\#KalvoApp2AudioDspIface\\Device Parameters"
    "\\WweMap\\{5E1C0A7D-2B44-4C8E-9A31-7F0D3C6B8E52}]\n\"WweDllPath\"=\"engine.dll\"\n";

TEST_F(RegistryFileLoaderTest, TheParametersKeyAndTheDspInterfaceReachTheSystemsReaders)
{
    RegistryFileLoader loader;
    ASSERT_TRUE(loader.Load(Bytes(kHeader +
                                  "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\QuoraneDrv\\Parameters]\n"
                                  "\"ProcessingTiemout\"=dword:000003e8\n\n" +
                                  kDspInterface)))
        << loader.Error().Text();
    // 0x3E8 is 1000, stored as E8 03 00 00.
    EXPECT_EQ(Value(framework_host::FrameworkHost::kParametersKeyPath, L"ProcessingTiemout"),
              (std::vector<uint8_t>{0xE8, 0x03, 0, 0}));

    // The system's own reader finds the interface by class and reference string.
    RynIoctlRegistryReader reader(nullptr);
    const std::vector<uint8_t> path =
        reader.GetValue("WweDllPath", {}, "WweMap\\{5E1C0A7D-2B44-4C8E-9A31-7F0D3C6B8E52}");
    // The count of 11 takes in the terminating NUL after the ten characters, since the reader
    // returns it too.
    EXPECT_EQ(std::string(path.begin(), path.end()), std::string("engine.dll", 11));
    ASSERT_EQ(loader.RegisteredInterfaces().size(), 1u);
    // The name is rebuilt from the key path: ##?# at the front becomes \\?\, and the # before the
    // reference string is dropped. Device Parameters and what lies below it are not part of the
    // name.
    EXPECT_EQ(loader.RegisteredInterfaces()[0],
              L"\\\\?\\ROOT#MEDIA#0000#{5C2E81A4-93D7-4B1F-A60E-3F71C824D95B}\\KalvoApp2AudioDspIface");
}

struct RefusedLoad {
    const char* name;
    std::string text;
    size_t line;
};

void PrintTo(const RefusedLoad& value, std::ostream* out)
{
    *out << value.name;
}

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class RefusedRegistryLoadTest : public RegistryFileLoaderTest, public ::testing::WithParamInterface<RefusedLoad> {};

// The good key before the fault must not be loaded either.
TEST_P(RefusedRegistryLoadTest, LoadsNothingAndNamesTheLine)
{
    const std::string good = "[HKEY_LOCAL_MACHINE\\Software\\Good]\n\"A\"=dword:00000001\n";
    RegistryFileLoader loader;
    EXPECT_FALSE(loader.Load(Bytes(kHeader + good + GetParam().text)));
    EXPECT_EQ(loader.Error().line, GetParam().line) << loader.Error().Text();
    EXPECT_TRUE(Value(L"Software\\Good", L"A").empty());
    HKEY opened = nullptr;
    // An empty result from Value could also mean a key without that value, so the key itself must
    // be absent as well.
    EXPECT_NE(platform::OpenRegistryKeyByPath(L"Software\\Good", &opened), ERROR_SUCCESS);
    ULONG length = 0;
    ASSERT_EQ(CM_Get_Device_Interface_List_SizeW(&length, &kAudioDspInterfaceClass, nullptr,
                                                 CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES),
              CR_SUCCESS);
    // The length is in characters, and an empty list is just its terminating NUL. Each case puts a
    // good interface before its fault, so one registered too early would make the list longer.
    EXPECT_EQ(length, 1u) << "an interface was registered";
}

// Leaves the bracket open; whatever is appended supplies the class, the device and the closing
// bracket.
const std::string kClasses = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\";

// A key path of `levels` names below the hive, the last one `lastLength` characters long.
std::string DeepKey(size_t levels, size_t lastLength = 1)
{
    std::string text = "[HKEY_LOCAL_MACHINE";
    // Starts at 1 because the last name is added separately after the loop: DeepKey(3, 256) gives
    // two names k and then one of 256 characters.
    for (size_t level = 1; level < levels; ++level) {
        text += "\\k";
    }
    return text + "\\" + std::string(lastLength, 'n') + "]\n";
}

// Eight names below the hive, from SYSTEM to Device Parameters, with the bracket still open. It is
// built from kClasses, so it has to stay below it: strings at this scope are initialised in the
// order they are defined.
const std::string kInterfaceKey = kClasses +
                                  "{5C2E81A4-93D7-4B1F-A60E-3F71C824D95B}\\##?#ROOT#X\\#ref\\Device Parameters";

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedRegistryLoadTest,
    ::testing::Values(
        RefusedLoad{"malformed value", kDspInterface + "\"B\"=dword:\n", 7},
        RefusedLoad{"another hive", kDspInterface + "[HKEY_CURRENT_USER\\Software\\X]\n", 7},
        RefusedLoad{"class not a GUID", kDspInterface + kClasses + "audio\\##?#ROOT#X#0000\\#ref\\Device Parameters]\n", 7},
        RefusedLoad{"device not ##?#", kDspInterface + kClasses +
                                           "{5C2E81A4-93D7-4B1F-A60E-3F71C824D95B}\\ROOT#X\\#ref\\Device Parameters]\n",
                    7},
        RefusedLoad{"reference without #", kDspInterface + kClasses +
                                               "{5C2E81A4-93D7-4B1F-A60E-3F71C824D95B}\\##?#ROOT#X\\ref\\Device Parameters]\n",
                    7},
        RefusedLoad{"values above Device Parameters",
                    kDspInterface + kClasses + "{5C2E81A4-93D7-4B1F-A60E-3F71C824D95B}\\##?#ROOT#X\\#ref]\n\"V\"=\"x\"\n",
                    8},
        RefusedLoad{"key 513 levels deep", kDspInterface + DeepKey(513) + "\"V\"=\"x\"\n", 7},
        RefusedLoad{"key 100000 levels deep", kDspInterface + DeepKey(100000), 7},
        RefusedLoad{"key name of 256 characters", kDspInterface + DeepKey(3, 256), 7},
        RefusedLoad{"interface sub-key name of 256 characters",
                    kDspInterface + kInterfaceKey + "\\" + std::string(256, 'n') + "]\n", 7},
        RefusedLoad{"interface named beyond 255 characters in the registry",
                    kDspInterface + kClasses + "{5C2E81A4-93D7-4B1F-A60E-3F71C824D95B}\\##?#" + std::string(200, 'd') +
                        "\\#" + std::string(100, 'r') + "\\Device Parameters]\n",
                    7},
        RefusedLoad{"interface key 513 levels deep", kDspInterface + kInterfaceKey + DeepKey(505).substr(19), 7}));

TEST_F(RegistryFileLoaderTest, KeysAtTheBoundsLoad)
{
    RegistryFileLoader loader;
    // Both limits are met at once: 512 levels, with a last name of 255 characters.
    ASSERT_TRUE(loader.Load(Bytes(kHeader + DeepKey(512, 255) + "\"V\"=dword:00000002\n")))
        << loader.Error().Text();
    std::wstring path;
    // Adds 511 names, and the 255-character one below is the 512th. The path has no hive, as Value
    // expects.
    for (size_t level = 1; level < 512; ++level) {
        path += L"k\\";
    }
    EXPECT_EQ(Value(path + std::wstring(255, L'n'), L"V"), (std::vector<uint8_t>{2, 0, 0, 0}));
}

// Many interfaces load as one each, however their letters differ.
TEST_F(RegistryFileLoaderTest, ManyInterfacesAndTheirDuplicatesInOtherLetters)
{
    // With this many, comparing each new interface against all earlier ones would take about 200
    // million comparisons.
    constexpr size_t kCount = 20000;
    std::string text = kHeader;
    for (size_t i = 0; i < kCount; ++i) {
        const std::string device = "##?#ROOT#DSP#" + std::to_string(i);
        text += kClasses + "{5C2E81A4-93D7-4B1F-A60E-3F71C824D95B}\\" + device + "\\#ref\\Device Parameters]\n";
        text += "\"N\"=dword:00000001\n";
    }
    // The same interfaces again, named in other letters, with a second value.
    text += kClasses + "{5c2e81a4-93d7-4b1f-a60e-3f71c824d95b}\\##?#root#dsp#7\\#REF\\device parameters]\n";
    // A different value name, so that it can be seen next to N if the two spellings share one key.
    text += "\"M\"=dword:00000002\n";
    RegistryFileLoader loader;
    ASSERT_TRUE(loader.Load(Bytes(text))) << loader.Error().Text();
    // The repeated interface must not add an entry: the class, device, reference and Device
    // Parameters all match without regard to case.
    EXPECT_EQ(loader.RegisteredInterfaces().size(), kCount);
    // Compares order as well as content, so the system's list must give the interfaces in the
    // order the loader reports them.
    EXPECT_EQ(fixtures::DeviceInterfaceList(kAudioDspInterfaceClass, CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES),
              loader.RegisteredInterfaces());
    // Both values landed in the one interface's key.
    const std::wstring key = platform::DeviceInterfaceKeyPath(loader.RegisteredInterfaces()[7]);
    EXPECT_EQ(Value(key, L"N"), (std::vector<uint8_t>{1, 0, 0, 0}));
    // Index 7 is the device numbered 7, as entries follow the order of the file. M was written
    // under the other spelling, so finding it here shows that the second key was merged into the
    // first.
    EXPECT_EQ(Value(key, L"M"), (std::vector<uint8_t>{2, 0, 0, 0}));
}

TEST(RegistryFileTest, TheHostLoadsAFileAndReportsAMissingOne)
{
    // This test does not use the loader fixture, so it resets the shared registry itself, here and
    // at its end.
    platform::ResetRegistry();
    fixtures::TemporaryFolder folder;
    const std::filesystem::path file = folder.Path() / "driver.reg";
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // host reads it.
    std::ofstream(file, std::ios::binary) << kHeader << "[HKEY_LOCAL_MACHINE\\Software\\T]\n\"A\"=\"x\"\n";
    // Starts out filled to show that a successful load clears the text instead of leaving an old
    // message.
    std::string error = "stale";
    EXPECT_TRUE(framework_host::FrameworkHost::LoadRegistryFile(file, error));
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(framework_host::FrameworkHost::LoadRegistryFile(folder.Path() / "missing.reg", error));
    EXPECT_NE(error.find("missing.reg"), std::string::npos) << error;
    platform::ResetRegistry();
}

} // namespace
