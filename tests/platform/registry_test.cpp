/*
 * Exercises the in-process registry from both sides: the platform helpers write keys, values and
 * device interfaces, and the Windows-style calls read them back. ReadValue and ListInterfaces both
 * ask for a size first and then fetch the data, checking that the two answers agree. Keys and
 * interfaces outlive a single test, so a test that counts or lists them depends on what earlier
 * ones left or on ResetRegistry. Tests that open keys close them again, and several confirm that
 * through the open-key count.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/driver_framework.h"

namespace {

// The two classes differ so that a listing of kClass can be shown to leave out interfaces
// registered under kOtherClass.
constexpr GUID kClass = {0x11112222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};
constexpr GUID kOtherClass = {0x99990000, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
// Lies below Software, the key the fixture holds open, so the tests reach it from root_ as
// Quorane\Test.
const std::wstring kKey = L"Software\\Quorane\\Test";

std::vector<uint8_t> Bytes(const std::string& text)
{
    // Built from the string's length, so NULs inside the text are kept as bytes to compare.
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Reads a value the way the system does: the size first, then the bytes.
LSTATUS ReadValue(HKEY key, const char* subKey, const char* name, DWORD flags, DWORD* type, std::vector<uint8_t>* bytes)
{
    DWORD size = 0;
    LSTATUS status = RegGetValueA(key, subKey, name, flags, nullptr, nullptr, &size);
    if (status != 0) {
        return status;
    }
    // The spare byte also keeps the buffer non-empty for a value of size 0, so the second call
    // gets a real data pointer and is not another size query.
    bytes->assign(size + 1, 0xEE); // one spare byte shows any write past the size
    // The call overwrites its size argument, so it works on a copy and the first answer stays
    // available for comparison.
    DWORD read = size;
    status = RegGetValueA(key, subKey, name, flags, type, bytes->data(), &read);
    EXPECT_EQ(read, size);
    EXPECT_EQ(bytes->back(), 0xEE);
    // Drops the spare byte, so callers compare only the data of the value.
    bytes->resize(read);
    return status;
}

// Reads through an open key of the root of the test values.
class RegistryValuesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Opening does not create a key: a missing path answers ERROR_FILE_NOT_FOUND, so Software
        // has to exist first.
        platform::CreateRegistryKey(L"Software");
        ASSERT_EQ(platform::OpenRegistryKeyByPath(L"Software", &root_), 0);
    }
    void TearDown() override
    {
        // root_ must be closed before the count is taken, or it would be counted itself. Any other
        // handle a test body forgot then shows up as a nonzero count.
        RegCloseKey(root_);
        EXPECT_EQ(platform::OpenRegistryKeyCount(), 0u);
    }

    HKEY root_ = nullptr;
};

TEST_F(RegistryValuesTest, EveryTypeReadsInItsAnsiForm)
{
    // Supplies the variable that the Expand value names. The value is stored unexpanded as
    // REG_EXPAND_SZ, and reading it gives the expanded text with type REG_SZ.
    setenv("QuoraneRegistryFolder", "/opt/qv", 1);
    platform::SetRegistryString(kKey, L"Text", L"engine.dll");
    platform::SetRegistryString(kKey, L"Wide", L"\u00e9t\u00e9");
    platform::SetRegistryString(kKey, L"Expand", L"%QuoraneRegistryFolder%\\e.dll", REG_EXPAND_SZ);
    platform::SetRegistryMultiString(kKey, L"Multi", {L"a", L"bc"});
    platform::SetRegistryDword(kKey, L"Number", 0x01020304);
    platform::SetRegistryQword(kKey, L"Big", 0x0102030405060708ull);
    platform::SetRegistryBinary(kKey, L"Blob", {9, 0, 8});
    platform::SetRegistryBinary(kKey, L"Empty", {});
    // Stored as some writers leave them: the data ends inside the last string.
    const std::wstring unterminated(L"a\0bc", 4);
    // Four characters are stored with no NUL after bc. The read has to add both the string's
    // terminator and the list's, which gives six bytes: a, NUL, b, c, NUL, NUL.
    platform::SetRegistryValue(kKey, L"MultiUnterminated", REG_MULTI_SZ, unterminated.data(),
                               unterminated.size() * sizeof(wchar_t));
    const std::wstring lastOfOne(L"a\0b", 3);
    // The same gap with a last string of one character: three characters are stored and five bytes
    // are expected back.
    platform::SetRegistryValue(kKey, L"MultiLastOfOne", REG_MULTI_SZ, lastOfOne.data(),
                               lastOfOne.size() * sizeof(wchar_t));

    struct Case {
        const char* name;
        DWORD type;
        std::vector<uint8_t> bytes;
    };
    // Strings come back as UTF-8 with their NUL, so the three characters of Wide take 2 + 1 + 2 +
    // 1 = 6 bytes. Numbers come back with the lowest byte first, so 0x01020304 reads as 4, 3, 2,
    // 1.
    const Case cases[] = {
        {"Text", REG_SZ, Bytes(std::string("engine.dll") + '\0')},
        {"Wide", REG_SZ, Bytes(std::string("\xc3\xa9t\xc3\xa9") + '\0')},
        {"Expand", REG_SZ, Bytes(std::string("/opt/qv\\e.dll") + '\0')},
        {"Multi", REG_MULTI_SZ, Bytes(std::string("a\0bc\0\0", 6))},
        {"MultiUnterminated", REG_MULTI_SZ, Bytes(std::string("a\0bc\0\0", 6))},
        {"MultiLastOfOne", REG_MULTI_SZ, Bytes(std::string("a\0b\0\0", 5))},
        {"Number", REG_DWORD, {4, 3, 2, 1}},
        {"Big", REG_QWORD, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"Blob", REG_BINARY, {9, 0, 8}},
        {"Empty", REG_BINARY, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value that none of the cases expects, so a call that leaves the type
        // unwritten fails the comparison.
        DWORD type = 0xFFFF;
        std::vector<uint8_t> bytes;
        ASSERT_EQ(ReadValue(root_, "Quorane\\Test", c.name, RRF_RT_ANY, &type, &bytes), 0);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST_F(RegistryValuesTest, SmallBufferAsksForMoreAndMissingNamesAreNotFound)
{
    platform::SetRegistryString(kKey, L"Text", L"abcd");
    char buffer[8] = {};
    DWORD size = 4; // one short: the terminator does not fit
    EXPECT_EQ(RegGetValueA(root_, "Quorane\\Test", "Text", RRF_RT_ANY, nullptr, buffer, &size),
              static_cast<LSTATUS>(ERROR_MORE_DATA));
    // The refused call still reports the full need, four letters and the NUL. The next call passes
    // that same size back and succeeds.
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(RegGetValueA(root_, "Quorane\\Test", "Text", RRF_RT_ANY, nullptr, buffer, &size), 0);
    EXPECT_STREQ(buffer, "abcd");

    // Key and value names match in any letter case; a missing one is not found.
    size = sizeof(buffer);
    EXPECT_EQ(RegGetValueA(root_, "QUORANE\\test", "TEXT", RRF_RT_ANY, nullptr, buffer, &size), 0);
    // A missing key and a missing value name give the same error, so a caller cannot tell them
    // apart by the code.
    EXPECT_EQ(RegGetValueA(root_, "Quorane\\None", "Text", RRF_RT_ANY, nullptr, nullptr, &size),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegGetValueA(root_, "Quorane\\Test", "None", RRF_RT_ANY, nullptr, nullptr, &size),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryValuesTest, TypeRestrictionsAndBadArgumentsAreRefused)
{
    platform::SetRegistryDword(kKey, L"Number", 7);
    DWORD size = 0;
    // The flags act as a filter on the stored type: a DWORD is refused when only REG_SZ is
    // allowed, and accepted below when REG_DWORD is.
    EXPECT_EQ(RegGetValueA(root_, "Quorane\\Test", "Number", RRF_RT_REG_SZ, nullptr, nullptr, &size),
              static_cast<LSTATUS>(ERROR_UNSUPPORTED_TYPE));
    EXPECT_EQ(RegGetValueA(root_, "Quorane\\Test", "Number", RRF_RT_REG_DWORD, nullptr, nullptr, &size), 0);
    EXPECT_EQ(size, 4u);
    // With no type bit set, no type could match, and this is answered as a bad argument and not as
    // an unsupported type.
    EXPECT_EQ(RegGetValueA(root_, "Quorane\\Test", "Number", 0, nullptr, nullptr, &size),
              static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
    DWORD data = 0;
    // A data buffer without a size pointer is refused, because the call could not know how much it
    // may write.
    EXPECT_EQ(RegGetValueA(root_, "Quorane\\Test", "Number", RRF_RT_ANY, nullptr, &data, nullptr),
              static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
}

TEST_F(RegistryValuesTest, ClosedAndDeletedKeysFailWithoutHarm)
{
    platform::SetRegistryDword(kKey, L"Number", 7);
    HKEY key = nullptr;
    ASSERT_EQ(platform::OpenRegistryKeyByPath(kKey, &key), 0);
    // Deletes the parent of the opened key, so the handle outlives the whole subtree it pointed
    // into.
    ASSERT_TRUE(platform::DeleteRegistryKey(L"Software\\Quorane"));
    DWORD size = 0;
    // Any failure will do here. The handle itself is still open, which the successful close on the
    // next line confirms.
    EXPECT_NE(RegGetValueA(key, nullptr, "Number", RRF_RT_ANY, nullptr, nullptr, &size), 0);
    EXPECT_EQ(RegCloseKey(key), 0);
    // A handle closes exactly once. After that, both closing it and reading through it answer
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegCloseKey(key), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegGetValueA(key, nullptr, "Number", RRF_RT_ANY, nullptr, nullptr, &size),
              static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(platform::OpenRegistryKeyByPath(kKey, &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
}

// The interface list as the caller sees it: the paths in order.
std::vector<std::wstring> ListInterfaces(const GUID& interfaceClass, ULONG flags)
{
    // Both calls must use the same class and flags, because the length from the first is the exact
    // capacity given to the second.
    ULONG length = 0;
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeW(&length, &interfaceClass, nullptr, flags), CR_SUCCESS);
    // Filled with a character other than NUL, so a terminator the list call fails to write is not
    // there by accident.
    std::vector<wchar_t> buffer(length, L'x');
    EXPECT_EQ(CM_Get_Device_Interface_ListW(&interfaceClass, nullptr, buffer.data(), length, flags), CR_SUCCESS);
    std::vector<std::wstring> paths;
    size_t offset = 0;
    // Each path ends with a NUL and an empty string ends the list. For the single path link\ref,
    // offset moves from 0 to 9, finds the final NUL there, and 9 + 1 equals the length of 10. An
    // empty list has length 1.
    while (offset < buffer.size() && buffer[offset] != L'\0') {
        paths.emplace_back(buffer.data() + offset);
        offset += paths.back().size() + 1;
    }
    EXPECT_EQ(offset + 1, buffer.size()) << "list ends with one extra NUL";
    return paths;
}

TEST(DeviceInterfaceTest, ListsTheClassInRegistrationOrderPresentOrNot)
{
    // Holds only while no interface of kClass is registered, so a test placed before this one must
    // not leave any behind.
    EXPECT_TRUE(ListInterfaces(kClass, CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES).empty());
    const std::wstring first = platform::RegisterDeviceInterface(kClass, L"\\\\?\\ROOT#DSP#0000#A", L"ref");
    platform::RegisterDeviceInterface(kOtherClass, L"\\\\?\\ROOT#OTHER#0000", L"");
    const std::wstring absent = platform::RegisterDeviceInterface(kClass, L"\\\\?\\ROOT#DSP#0001#B", L"", false);
    // The returned path is the link, a backslash and the reference string.
    EXPECT_EQ(first, L"\\\\?\\ROOT#DSP#0000#A\\ref");

    EXPECT_EQ(ListInterfaces(kClass, CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES),
              (std::vector<std::wstring>{first, absent}));
    // The entry registered with false as its last argument counts as not present, so this flag
    // leaves it out while the ALL_DEVICES listing above keeps it.
    EXPECT_EQ(ListInterfaces(kClass, CM_GET_DEVICE_INTERFACE_LIST_PRESENT), (std::vector<std::wstring>{first}));

    EXPECT_TRUE(platform::RemoveDeviceInterface(first));
    // The second removal finds nothing and returns false.
    EXPECT_FALSE(platform::RemoveDeviceInterface(first));
    EXPECT_EQ(ListInterfaces(kClass, CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES), (std::vector<std::wstring>{absent}));
}

// Takes its argument by value, so the caller's path keeps its own letters.
std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    }
    return text;
}

// A large table still finds, replaces and removes an interface by its path in
// any letter case, and keeps the registration order.
TEST(DeviceInterfaceTest, ManyInterfacesMatchByPathInAnyCase)
{
    // The exact counts below need a table without entries from earlier tests.
    platform::ResetRegistry();
    constexpr size_t kCount = 20000;
    std::vector<std::wstring> paths;
    for (size_t i = 0; i < kCount; ++i) {
        paths.push_back(platform::RegisterDeviceInterface(kClass, L"\\\\?\\root#dsp#" + std::to_wstring(i), L"ref"));
    }
    // Re-registered in other letters: the same entry, moved to the end.
    const std::wstring again = platform::RegisterDeviceInterface(kClass, L"\\\\?\\ROOT#DSP#7", L"REF", false);
    std::vector<std::wstring> listed = ListInterfaces(kClass, CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES);
    ASSERT_EQ(listed.size(), kCount);
    // Entry 7 moved to the end, so every later entry slid down one place and index 7 now holds
    // paths[8]. The total stays at kCount because nothing was added.
    EXPECT_EQ(listed[7], paths[8]);
    EXPECT_EQ(listed.back(), again);
    // The new registration also replaced the present state with false, so one entry fewer is
    // listed.
    EXPECT_EQ(ListInterfaces(kClass, CM_GET_DEVICE_INTERFACE_LIST_PRESENT).size(), kCount - 1);

    EXPECT_EQ(platform::DeviceInterfaceKeyPath(Upper(paths[5])), platform::DeviceInterfaceKeyPath(paths[5]));
    EXPECT_FALSE(platform::DeviceInterfaceKeyPath(paths[5]).empty());
    EXPECT_TRUE(platform::RemoveDeviceInterface(Upper(paths[3])));
    EXPECT_FALSE(platform::RemoveDeviceInterface(paths[3]));
    // The original spelling still removes the entry that was registered again in capitals, since
    // both name the same interface.
    EXPECT_TRUE(platform::RemoveDeviceInterface(paths[7]));
    listed = ListInterfaces(kClass, CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES);
    ASSERT_EQ(listed.size(), kCount - 2);
    // With entry 3 gone, paths[4] takes its index. With the moved entry gone too, the last one is
    // paths[19999] again.
    EXPECT_EQ(listed[3], paths[4]);
    EXPECT_EQ(listed.back(), paths[kCount - 1]);
    platform::ResetRegistry();
    EXPECT_TRUE(ListInterfaces(kClass, CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES).empty());
}

TEST(DeviceInterfaceTest, ListQueryRefusesAShortOrMissingBuffer)
{
    // The expected length below counts this interface alone, so kClass must be empty beforehand.
    // In declaration order, the reset that ends the previous test provides that.
    platform::RegisterDeviceInterface(kClass, L"link", L"ref");
    ULONG length = 0;
    ASSERT_EQ(CM_Get_Device_Interface_List_SizeW(&length, &kClass, nullptr, 1), CR_SUCCESS);
    EXPECT_EQ(length, 10u); // "link\ref", its NUL and the list's NUL
    std::vector<wchar_t> buffer(length);
    // Nine characters would hold the path and its NUL but not the NUL that ends the list.
    EXPECT_EQ(CM_Get_Device_Interface_ListW(&kClass, nullptr, buffer.data(), length - 1, 1), CR_BUFFER_SMALL);
    EXPECT_EQ(CM_Get_Device_Interface_ListW(&kClass, nullptr, nullptr, length, 1), CR_INVALID_POINTER);
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeW(nullptr, &kClass, nullptr, 1), CR_INVALID_POINTER);
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeW(&length, &kClass, nullptr, 2), CR_INVALID_FLAG);
}

TEST(DeviceInterfaceTest, OpensTheInterfaceKeyWithItsValues)
{
    const std::wstring path = platform::RegisterDeviceInterface(kClass, L"\\\\?\\ROOT#DSP#0000", L"RefString");
    // Writing the value also creates the levels of the path that are missing below the interface
    // key.
    platform::SetRegistryString(platform::DeviceInterfaceKeyPath(path) + L"\\WweMap\\{X}", L"WweDllPath", L"e.dll");

    // The path matches in any letter case.
    const std::wstring upper = Upper(path);
    HKEY key = nullptr;
    ASSERT_EQ(CM_Open_Device_Interface_KeyW(upper.c_str(), KEY_READ, RegDisposition_OpenExisting, &key, 0), CR_SUCCESS);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ReadValue(key, "WweMap\\{X}", "WweDllPath", RRF_RT_ANY, nullptr, &bytes), 0);
    EXPECT_EQ(bytes, Bytes(std::string("e.dll") + '\0'));
    EXPECT_EQ(RegCloseKey(key), 0);

    // An unregistered path and a registered path whose key was deleted give two different errors,
    // checked here and after the deletion.
    EXPECT_EQ(CM_Open_Device_Interface_KeyW(L"nothing", KEY_READ, RegDisposition_OpenExisting, &key, 0),
              CR_NO_SUCH_DEVICE_INTERFACE);
    ASSERT_TRUE(platform::DeleteRegistryKey(platform::DeviceInterfaceKeyPath(path)));
    EXPECT_EQ(CM_Open_Device_Interface_KeyW(path.c_str(), KEY_READ, RegDisposition_OpenExisting, &key, 0),
              CR_NO_SUCH_REGISTRY_KEY);
    // RegDisposition_OpenAlways creates the key that RegDisposition_OpenExisting just failed to
    // find.
    ASSERT_EQ(CM_Open_Device_Interface_KeyW(path.c_str(), KEY_READ, RegDisposition_OpenAlways, &key, 0), CR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), 0);
    // The two failed opens must not leave a handle behind either.
    EXPECT_EQ(platform::OpenRegistryKeyCount(), 0u);
}

TEST(DriverFrameworkRegistryTest, UnboundCallsFail)
{
    EXPECT_EQ(WdfGetDriver(), nullptr);
    WDFKEY key = nullptr;
    EXPECT_EQ(WdfDriverOpenParametersRegistryKey(nullptr, KEY_READ, nullptr, &key), STATUS_UNSUCCESSFUL);
    wchar_t nameText[] = L"Name";
    // Both lengths are in bytes: the first covers the four letters, the second also the
    // terminating NUL.
    const UNICODE_STRING name{sizeof(wchar_t) * 4, sizeof(nameText), nameText};
    ULONG number = 5;
    EXPECT_EQ(WdfRegistryQueryULong(key, &name, &number), STATUS_UNSUCCESSFUL);
    // A failed query leaves the caller's number as it was.
    EXPECT_EQ(number, 5u);
    wchar_t text[4] = {};
    UNICODE_STRING value{0, sizeof(text), text};
    USHORT length = 0;
    EXPECT_EQ(WdfRegistryQueryUnicodeString(key, &name, &length, &value), STATUS_UNSUCCESSFUL);
    WdfRegistryClose(key); // harmless
}

} // namespace
