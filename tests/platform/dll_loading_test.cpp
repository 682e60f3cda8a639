/*
 * Checks the Windows-style module calls, from LoadLibraryExW to FreeLibrary, against real shared
 * objects on Linux, together with the per-thread last-error value. One library built for the tests
 * is loaded by full path, through a copy or by bare name, and small helper classes clear away the
 * files put on disk. Failure checks that read the last error first set it to 0, so the code they
 * see comes from the call under test. Loaded modules belong to the whole process, so tests free
 * what they load; the module-handle test needs the library to be absent when it starts.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dll_loading.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

// Goes through c_str(), so the text ends at its first NUL; a path holds none.
std::wstring Widen(const std::string& text)
{
    return platform::ToWide(text.c_str());
}

// ModuleFileNameTruncates compares the reported name with this string character by character, so
// the build has to define the macro in the form in which the loader reports the path.
const std::wstring kLibraryPath = Widen(PLATFORM_TEST_LIBRARY_PATH);
// Has to equal the last component of kLibraryPath: the module is loaded by path and then looked up
// under this name.
const std::wstring kLibraryName = L"PlatformTestLibrary.dll";

using AnswerFunction = int (*)();

// A private folder for files the loader is pointed at, removed afterwards.
class ScratchFolder {
public:
    // mkdtemp writes the final name over the X's in place, which is why the pattern is a mutable
    // string. On failure path_ stays empty; a constructor cannot use ASSERT, so the tests check
    // for the empty path themselves.
    ScratchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "platform_dll_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor. FIFOs
    // and links inside are removed as entries, without being opened or followed.
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const
    {
        return path_;
    }

private:
    fs::path path_;
};

// Names in the shared search folder, removed before and after the test.
class SearchFolderEntries {
public:
    SearchFolderEntries(fs::path folder, std::vector<std::string> names)
        : folder_(std::move(folder)), names_(std::move(names))
    {
        // Leftovers of a killed run that had the same process id would make copy_file and mkfifo
        // fail on an existing name.
        Remove();
    }
    ~SearchFolderEntries()
    {
        Remove();
    }
    // A copy would remove the entries when it ends, while the test may still be using them.
    SearchFolderEntries(const SearchFolderEntries&) = delete;
    SearchFolderEntries& operator=(const SearchFolderEntries&) = delete;

private:
    // remove_all takes a file, a FIFO or a folder alike, and a name that does not exist is no
    // error to it.
    void Remove() const
    {
        std::error_code ignored;
        for (const std::string& name : names_) {
            fs::remove_all(folder_ / name, ignored);
        }
    }

    fs::path folder_;
    std::vector<std::string> names_;
};

TEST(DllLoadingTest, LoadsResolvesAndFrees)
{
    // On Windows these flags are 0x100 and 0x400, together the 0x500 that other tests pass as a
    // number.
    HMODULE module = LoadLibraryExW(kLibraryPath.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS);
    ASSERT_NE(module, nullptr) << GetLastError();
    FARPROC address = GetProcAddress(module, "PlatformTestAnswer");
    ASSERT_NE(address, nullptr);
    // The call is valid only as long as the library's export really has the signature of
    // AnswerFunction.
    EXPECT_EQ(reinterpret_cast<AnswerFunction>(reinterpret_cast<void*>(address))(), 42);
    EXPECT_EQ(FreeLibrary(module), TRUE);
}

TEST(DllLoadingTest, LoadsThroughANonAsciiPath)
{
    ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    // UTF-8 for U+00E8 (two bytes) and U+20AC (three bytes). Each hex escape ends at the next
    // character that is no hex digit, here q and the dot; a letter from a to f in that place would
    // be drawn into the escape.
    const std::string copy = folder.path().string() + "/Biblioth\xC3\xA8que \xE2\x82\xAC.dll";
    fs::copy_file(PLATFORM_TEST_LIBRARY_PATH, copy);
    HMODULE module = LoadLibraryW(Widen(copy).c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_NE(GetProcAddress(module, "PlatformTestAnswer"), nullptr);

    wchar_t name[1024];
    // The returned length leaves out the terminator, so it serves directly as the string's length.
    const DWORD length = GetModuleFileNameW(module, name, 1024);
    EXPECT_EQ(std::wstring(name, length), Widen(copy));
    EXPECT_EQ(FreeLibrary(module), TRUE);
}

TEST(DllLoadingTest, LoadFailuresSetTheirErrorCodes)
{
    ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const fs::path notAnObject = folder.path() / "NotALibrary.dll";
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before the loader looks at it.
    std::ofstream(notAnObject) << "plain text, no ELF header";
    const fs::path fifo = folder.path() / "Fifo.dll";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const fs::path linkToFifo = folder.path() / "LinkToFifo.dll";
    // Here the link's target has to decide: a check of the link itself would see a symbolic link
    // and not the FIFO behind it.
    fs::create_symlink(fifo, linkToFifo);
    // The wide strings are named variables because Case keeps bare pointers into them; c_str() of
    // a temporary would dangle by the time the loop runs.
    const std::wstring missing = Widen((folder.path() / "Missing.dll").string());
    const std::wstring text = Widen(notAnObject.string());
    const std::wstring folderPath = Widen(folder.path().string());
    const std::wstring fifoPath = Widen(fifo.string());
    const std::wstring linkToFifoPath = Widen(linkToFifo.string());
    // Only the address matters, as a reserved argument that is not null.
    int reservedHandle = 0;

    struct Case {
        const char* what;
        const wchar_t* path;
        HANDLE reserved;
        DWORD flags;
        DWORD error;
    };
    // The reserved-handle row names a library that loads, so its refusal can come only from the
    // handle. A regular file with the wrong content reports the same code as a missing one; what
    // is not a regular file reports ERROR_BAD_EXE_FORMAT.
    const Case cases[] = {
        {"missing file", missing.c_str(), nullptr, 0, ERROR_MOD_NOT_FOUND},
        {"missing file, search flags", missing.c_str(), nullptr, 0x500, ERROR_MOD_NOT_FOUND},
        {"not a shared object", text.c_str(), nullptr, 0, ERROR_MOD_NOT_FOUND},
        // No regular file is an image; a FIFO would hold the loader for good.
        {"a folder", folderPath.c_str(), nullptr, 0, ERROR_BAD_EXE_FORMAT},
        {"a folder, search flags", folderPath.c_str(), nullptr, 0x500, ERROR_BAD_EXE_FORMAT},
        {"a FIFO", fifoPath.c_str(), nullptr, 0, ERROR_BAD_EXE_FORMAT},
        {"a FIFO, search flags", fifoPath.c_str(), nullptr, 0x500, ERROR_BAD_EXE_FORMAT},
        {"a link to a FIFO", linkToFifoPath.c_str(), nullptr, 0, ERROR_BAD_EXE_FORMAT},
        {"a device", L"/dev/null", nullptr, 0, ERROR_BAD_EXE_FORMAT},
        {"null path", nullptr, nullptr, 0, ERROR_INVALID_PARAMETER},
        {"empty path", L"", nullptr, 0, ERROR_INVALID_PARAMETER},
        {"reserved handle", kLibraryPath.c_str(), &reservedHandle, 0, ERROR_INVALID_PARAMETER},
    };
    // The names bind by position, so they have to follow the order of Case's members.
    for (const auto& [what, path, reserved, flags, error] : cases) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryExW(path, reserved, flags), nullptr) << what;
        EXPECT_EQ(GetLastError(), error) << what;
    }
}

// A bare name is looked for along the loader's search path, which the tests
// begin with a folder of their own (the names carry the process id, since
// tests run side by side). What stands there under the name decides: a
// library loads, a FIFO or a folder fails at once, nothing moves on.
TEST(DllLoadingTest, ABareNameIsCheckedInEveryFolderItIsSearchedIn)
{
    const fs::path searchFolder = PLATFORM_TEST_SEARCH_FOLDER;
    // The dynamic loader reads this variable when the program starts; setting it here would come
    // too late, so the test can only check it.
    const char* libraryPath = std::getenv("LD_LIBRARY_PATH");
    ASSERT_TRUE(libraryPath != nullptr && std::string(libraryPath).find(searchFolder.string()) != std::string::npos)
        << "run under ctest, which puts " << searchFolder << " on the search path";
    const std::string tag = std::to_string(getpid());
    const std::string library = "SearchedLibrary" + tag + ".dll";
    const std::string fifo = "SearchedFifo" + tag + ".dll";
    const std::string folder = "SearchedFolder" + tag + ".dll";
    // Stands before the files are made, since its constructor removes these names, and it also
    // cleans up when an ASSERT leaves the test early.
    const SearchFolderEntries entries(searchFolder, {library, fifo, folder});
    fs::copy_file(PLATFORM_TEST_LIBRARY_PATH, searchFolder / library);
    ASSERT_EQ(mkfifo((searchFolder / fifo).c_str(), 0600), 0) << std::strerror(errno);
    fs::create_directory(searchFolder / folder);

    const std::wstring wideLibrary = Widen(library);
    HMODULE module = LoadLibraryExW(wideLibrary.c_str(), nullptr, 0x500);
    EXPECT_NE(module, nullptr) << GetLastError();
    // A failed load does not end the test, so the refusals below are still checked.
    if (module != nullptr) {
        EXPECT_EQ(GetModuleHandleW(wideLibrary.c_str()), module);
        EXPECT_EQ(FreeLibrary(module), TRUE);
    }
    struct Case {
        std::string name;
        DWORD error;
    };
    const Case cases[] = {
        {fifo, ERROR_BAD_EXE_FORMAT},
        {folder, ERROR_BAD_EXE_FORMAT},
        {"SearchedNowhere" + tag + ".dll", ERROR_MOD_NOT_FOUND},
    };
    for (const auto& [name, error] : cases) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(Widen(name).c_str()), nullptr) << name;
        EXPECT_EQ(GetLastError(), error) << name;
    }
}

TEST(DllLoadingTest, MissingEntryPointAndBadArguments)
{
    HMODULE module = LoadLibraryW(kLibraryPath.c_str());
    ASSERT_NE(module, nullptr);

    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "NoSuchEntryPoint"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    SetLastError(0);
    // A null module is refused here, whereas GetModuleHandleW takes null for the main program.
    EXPECT_EQ(GetProcAddress(nullptr, "PlatformTestAnswer"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    SetLastError(0);
    EXPECT_EQ(FreeLibrary(nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    EXPECT_EQ(FreeLibrary(module), TRUE);
}

TEST(DllLoadingTest, ModuleHandleFindsLoadedObjectsByFileNameWithoutAReference)
{
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(kLibraryName.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    HMODULE module = LoadLibraryW(kLibraryPath.c_str());
    ASSERT_NE(module, nullptr);
    // Had one of these lookups taken a reference, the single FreeLibrary at the end would not
    // unload the object.
    EXPECT_EQ(GetModuleHandleW(kLibraryName.c_str()), module);
    EXPECT_EQ(GetModuleHandleW(L"platformtestlibrary.DLL"), module); // file names ignore case
    EXPECT_EQ(GetModuleHandleW(kLibraryPath.c_str()), module);       // a full path works too
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(L"NotLoadedAnywhere.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    // The only reference was the load's: freeing it unloads the object.
    EXPECT_EQ(FreeLibrary(module), TRUE);
    EXPECT_EQ(GetModuleHandleW(kLibraryName.c_str()), nullptr);
}

TEST(DllLoadingTest, NullNamesTheMainProgram)
{
    HMODULE main = GetModuleHandleW(nullptr);
    ASSERT_NE(main, nullptr);
    const std::wstring exe = Widen(fs::read_symlink("/proc/self/exe").string());
    wchar_t name[1024];
    // The call fills name before the string's constructor reads it, because arguments are
    // evaluated first.
    EXPECT_EQ(std::wstring(name, GetModuleFileNameW(nullptr, name, 1024)), exe);
    EXPECT_EQ(std::wstring(name, GetModuleFileNameW(main, name, 1024)), exe);
    // Takes the part after the last slash; without a slash, npos + 1 is 0 and the whole string
    // remains.
    EXPECT_EQ(GetModuleHandleW(exe.substr(exe.rfind(L'/') + 1).c_str()), main);
}

TEST(DllLoadingTest, ModuleFileNameTruncates)
{
    HMODULE module = LoadLibraryW(kLibraryPath.c_str());
    ASSERT_NE(module, nullptr);
    const DWORD length = static_cast<DWORD>(kLibraryPath.size());

    // Filled with '#' and not with zeros, so that a terminator can come only from the call.
    std::vector<wchar_t> exact(length + 1, L'#');
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(module, exact.data(), length + 1), length);
    EXPECT_EQ(std::wstring(exact.data()), kLibraryPath);
    EXPECT_EQ(GetLastError(), 0u);

    // A buffer that is too small returns its own size, not the characters stored: size 5 holds
    // four characters and the terminator, size 1 only the terminator. With size equal to length,
    // just the last character is lost.
    for (DWORD size : {length, DWORD{5}, DWORD{1}}) {
        std::vector<wchar_t> small(size, L'#');
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameW(module, small.data(), size), size);
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(std::wstring(small.data()), kLibraryPath.substr(0, size - 1));
    }

    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(module, nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(FreeLibrary(module), TRUE);
}

TEST(DllLoadingTest, LastErrorBelongsToTheThread)
{
    SetLastError(ERROR_PROC_NOT_FOUND);
    // Starts at a value other than ERROR_SUCCESS, so the check below passes only if the new thread
    // read a fresh 0 of its own.
    DWORD seenByOther = 1;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_MOD_NOT_FOUND);
    });
    other.join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
}

} // namespace
