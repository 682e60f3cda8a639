/*
 * Tests how DllWrapper loads a library, resolves the requested entries and lets the library go
 * again. One group uses the real loader on a small shared library and asks the dynamic linker
 * whether it is still loaded; the other puts a strict mock in the loader's place to fix the exact
 * calls and their order. In both, a missing optional entry gives a logged warning, while a missing
 * mandatory entry or a failed load gives an exception whose text is compared in full. DllLoader is
 * also tested by itself for its result codes and outputs.
 */
#include "foundation/dll_wrapper.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/dll_loader.h"
#include "foundation/log_level.h"
#include "platform/dll_loading.h"
#include "captured_logger.h"
#include "temp_folder.h"

namespace {

using foundation_tests::CapturedLogger;
using ::testing::_;
using ::testing::DoAll;
using ::testing::Return;
using ::testing::SetArgPointee;
using ::testing::StrictMock;

// Exposes what a derived wrapper sees.
class TestWrapper : public DllWrapper {
public:
    using DllWrapper::DllWrapper;
    using DllWrapper::Functions;

    // The cast must match the int(void) signature of the library's entry points. at() throws for a
    // name that was not resolved, so a null pointer is not called by accident.
    int Call(const std::string& name) const
    {
        return reinterpret_cast<int (*)()>(Functions().at(name))();
    }
};

std::wstring EntryPointsDll()
{
    // An absolute path always holds a slash, which keeps dlopen from searching the library folders
    // for a bare name.
    return std::filesystem::absolute(QUORANE_TEST_ENTRY_POINTS_DLL).wstring();
}

// Builds a wrapper just to see it fail. If construction succeeds, the wrapper is destroyed at once
// and the returned "no exception" makes the caller's comparison fail with a readable text.
std::string ConstructionError(const std::wstring& path, const DllWrapper::FunctionRequest& request,
                              OZLLogger::ILogger* logger)
{
    try {
        TestWrapper wrapper(logger, path, request);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no exception";
}

bool IsLoaded(const std::wstring& path)
{
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking does not
    // load it. A handle obtained this way still counts as a reference and has to be closed, or the
    // library would stay loaded and later checks would be wrong.
    void* handle = dlopen(std::filesystem::path(path).string().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

class DllWrapperTest : public ::testing::Test {
protected:
    CapturedLogger logger_;
};

TEST_F(DllWrapperTest, ResolvesEveryRequestedEntryAndUnloadsOnDestruction)
{
    {
        TestWrapper wrapper(logger_.Logger(), EntryPointsDll(), {{"EntryA", true}, {"EntryB", false}, {"EntryC", true}});
        EXPECT_TRUE(IsLoaded(EntryPointsDll()));
        ASSERT_EQ(wrapper.Functions().size(), 3u);
        EXPECT_EQ(wrapper.Call("EntryA"), 1);
        EXPECT_EQ(wrapper.Call("EntryB"), 2);
        EXPECT_EQ(wrapper.Call("EntryC"), 3);
    }
    // Checked after the inner scope, because the wrapper's destructor is what unloads the library.
    EXPECT_FALSE(IsLoaded(EntryPointsDll()));
    EXPECT_TRUE(logger_.Entries().empty());
}

TEST_F(DllWrapperTest, AnEmptyRequestLoadsAndResolvesNothing)
{
    {
        TestWrapper wrapper(logger_.Logger(), EntryPointsDll(), {});
        EXPECT_TRUE(wrapper.Functions().empty());
        EXPECT_TRUE(IsLoaded(EntryPointsDll()));
    }
    EXPECT_FALSE(IsLoaded(EntryPointsDll()));
}

TEST_F(DllWrapperTest, AMissingOptionalEntryIsWarnedAboutAndLeftOut)
{
    // The flag marks an entry as mandatory. Foo is optional, so construction goes on, and the map
    // gets no key for it rather than a null pointer.
    TestWrapper wrapper(logger_.Logger(), EntryPointsDll(), {{"EntryA", true}, {"Foo", false}});
    EXPECT_EQ(wrapper.Functions().size(), 1u);
    EXPECT_EQ(wrapper.Functions().count("Foo"), 0u);
    const auto calls = logger_.Entries();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, "DllWrapper::LoadFunction");
    EXPECT_EQ(calls[0].level, OZLLogger::kLogLevelWarning);
    // The code is printed in hexadecimal: 0x7f is 127, the platform's code for a procedure that
    // was not found.
    EXPECT_EQ(calls[0].message, "Failed to load Dll function: Foo, error code: 0x7f");
}

TEST_F(DllWrapperTest, AMissingMandatoryEntryFailsAndUnloads)
{
    EXPECT_EQ(ConstructionError(EntryPointsDll(), {{"EntryA", true}, {"Missing", true}}, logger_.Logger()),
              "Failed to load Dll function: Missing, error code: 0x7f");
    // The constructor threw after the library had been loaded, so the caller has no wrapper to
    // destroy; the failure path itself must release the module.
    EXPECT_FALSE(IsLoaded(EntryPointsDll()));
}

TEST_F(DllWrapperTest, AnUnloadableFileFailsWithItsPath)
{
    foundation_tests::TempFolder folder;
    // The file exists but is no library. It gives the same code as the missing file below, 0x7e or
    // 126, so the path in the message is what tells the two apart.
    const std::wstring path = folder.Write("Broken.dll", {'n', 'o', 't', ' ', 'E', 'L', 'F'}).wstring();
    const std::string utf8Path = std::filesystem::path(path).string();
    EXPECT_EQ(ConstructionError(path, {{"EntryA", true}}, logger_.Logger()),
              "Failed to load Dll! Dll path: " + utf8Path + ", error code: 0x7e");
    EXPECT_EQ(ConstructionError(folder.File("Missing.dll").wstring(), {}, logger_.Logger()),
              "Failed to load Dll! Dll path: " + folder.File("Missing.dll").string() + ", error code: 0x7e");
}

TEST(DllLoaderTest, FreeingANullModuleDoesNothing)
{
    DllLoader loader;
    EXPECT_EQ(loader.FreeDll(nullptr), ERROR_SUCCESS);
}

TEST(DllLoaderTest, ReportsThePlatformCodes)
{
    DllLoader loader;
    // Starts non-null to show that a failed load sets the output to null instead of leaving it as
    // it was. The address below starts non-null for the same reason.
    HMODULE module = reinterpret_cast<HMODULE>(1);
    EXPECT_EQ(loader.LoadDll(L"/nonexistent/None.dll", 0x500, &module), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(module, nullptr);
    ASSERT_EQ(loader.LoadDll(EntryPointsDll(), 0x500, &module), ERROR_SUCCESS);
    FARPROC address = reinterpret_cast<FARPROC>(1);
    EXPECT_EQ(loader.GetFunctionAddress(module, "Nope", &address), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(loader.GetFunctionAddress(module, "EntryB", &address), ERROR_SUCCESS);
    EXPECT_NE(address, nullptr);
    // Gives back the reference taken above; otherwise the library would remain in the process and
    // the unload checks of other tests would fail.
    EXPECT_EQ(loader.FreeDll(module), ERROR_SUCCESS);
}

class MockDllLoader : public IDllLoader {
public:
    MOCK_METHOD(DWORD, LoadDll, (const std::wstring& path, DWORD flags, HMODULE* module), (override));
    MOCK_METHOD(DWORD, GetFunctionAddress, (HMODULE module, const std::string& name, FARPROC* address), (override));
    MOCK_METHOD(DWORD, FreeDll, (HMODULE module), (override));
};

// Made-up values that are passed around and compared, never followed or called.
const HMODULE kModule = reinterpret_cast<HMODULE>(0x5000);
const FARPROC kAddress = reinterpret_cast<FARPROC>(0x6000);

TEST(DllWrapperLogicTest, AFailedLoadAsksForNoEntryAndFreesTheNullModuleOnce)
{
    CapturedLogger logger;
    // A strict mock fails the test on a call without an expectation, so leaving out
    // GetFunctionAddress states that no entry is looked up. The expectations come before the move,
    // since the local pointer is null after it.
    auto loader = std::make_unique<StrictMock<MockDllLoader>>();
    EXPECT_CALL(*loader, LoadDll(std::wstring(L"C:\\e.dll"), 0x500u, _))
        .WillOnce(DoAll(SetArgPointee<2>(nullptr), Return(126)));
    // The wrapper frees the module even when the load left it null, so a loader has to accept null
    // here.
    EXPECT_CALL(*loader, FreeDll(nullptr)).WillOnce(Return(0));
    try {
        TestWrapper wrapper(logger.Logger(), std::move(loader), L"C:\\e.dll", {{"A", true}});
        FAIL() << "the load failed";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Failed to load Dll! Dll path: C:\\e.dll, error code: 0x7e");
    }
}

TEST(DllWrapperLogicTest, StopsAtTheFirstMissingMandatoryEntry)
{
    CapturedLogger logger;
    auto loader = std::make_unique<StrictMock<MockDllLoader>>();
    ::testing::InSequence order;
    // With the sequence in force the calls must be load, A, B, free. C has no expectation: looking
    // it up after B failed would fail the test.
    EXPECT_CALL(*loader, LoadDll(_, _, _)).WillOnce(DoAll(SetArgPointee<2>(kModule), Return(0)));
    EXPECT_CALL(*loader, GetFunctionAddress(kModule, "A", _)).WillOnce(DoAll(SetArgPointee<2>(nullptr), Return(127)));
    EXPECT_CALL(*loader, GetFunctionAddress(kModule, "B", _)).WillOnce(DoAll(SetArgPointee<2>(nullptr), Return(127)));
    EXPECT_CALL(*loader, FreeDll(kModule)).WillOnce(Return(0));
    try {
        TestWrapper wrapper(logger.Logger(), std::move(loader), L"e.dll", {{"A", false}, {"B", true}, {"C", true}});
        FAIL() << "B is mandatory";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Failed to load Dll function: B, error code: 0x7f");
    }
    const auto calls = logger.Entries();
    // Just the optional A was logged; the mandatory B is reported by the exception instead.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, "Failed to load Dll function: A, error code: 0x7f");
}

TEST(DllWrapperLogicTest, DestructionFreesTheModuleOnce)
{
    CapturedLogger logger;
    auto loader = std::make_unique<StrictMock<MockDllLoader>>();
    EXPECT_CALL(*loader, LoadDll(_, _, _)).WillOnce(DoAll(SetArgPointee<2>(kModule), Return(0)));
    EXPECT_CALL(*loader, GetFunctionAddress(kModule, "A", _)).WillOnce(DoAll(SetArgPointee<2>(kAddress), Return(0)));
    EXPECT_CALL(*loader, FreeDll(kModule)).WillOnce(Return(5)); // a failing unload is ignored
    // The wrapper owns the mock from here on. It is destroyed with the wrapper at the end of the
    // test, and that is when gMock checks that FreeDll was called.
    TestWrapper wrapper(logger.Logger(), std::move(loader), L"e.dll", {{"A", true}});
    EXPECT_EQ(wrapper.Functions().at("A"), kAddress);
}

} // namespace
