/*
 * Checks that GetModuleFolder turns the file name of a loaded module into its folder, and that it
 * throws a readable error when no such module is loaded.
 */
#include "foundation/module_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "platform/dll_loading.h"

namespace {

TEST(GetModuleFolderTest, GivesTheFolderOfALoadedModuleWithItsSeparator)
{
    // Made canonical so that the plain string comparison at the end of the test holds.
    const std::filesystem::path dll = std::filesystem::canonical(QUORANE_TEST_ENTRY_POINTS_DLL);
    HMODULE module = LoadLibraryW(dll.wstring().c_str());
    ASSERT_NE(module, nullptr);
    // The lookup goes by file name among loaded modules, so it has to happen before FreeLibrary.
    const std::wstring folder = GetModuleFolder(dll.filename().wstring().c_str());
    FreeLibrary(module);
    EXPECT_EQ(std::filesystem::canonical(folder), dll.parent_path());
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), L'/');
    EXPECT_EQ(folder + dll.filename().wstring(), dll.wstring()) << "an engine's file name appends directly";
}

TEST(GetModuleFolderTest, ThrowsForAModuleThatIsNotLoaded)
{
    try {
        GetModuleFolder(L"NotLoaded\u00E9.dll");
        FAIL() << "nothing of that name is loaded";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        // The message is UTF-8: U+00E9 from the wide name becomes the two bytes C3 A9. The decimal
        // error code follows directly.
        const std::string expected = "Could not get NotLoaded\xC3\xA9.dll module handle. Error code = ";
        EXPECT_EQ(text.substr(0, expected.size()), expected);
        EXPECT_EQ(text.substr(expected.size()), std::to_string(ERROR_MOD_NOT_FOUND));
    }
}

} // namespace
