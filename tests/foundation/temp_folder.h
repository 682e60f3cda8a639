#pragma once
// The temporary-folder fixture with helpers to write and read whole files.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fixtures/temporary_folder.h"

namespace foundation_tests {

class TempFolder : public fixtures::TemporaryFolder {
public:
    std::filesystem::path File(const std::string& name) const { return Path() / name; }

    std::filesystem::path Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        const std::filesystem::path file = File(name);
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
};

// The process's umask set for a test's duration and put back after it.
class UmaskForTheTest {
public:
    explicit UmaskForTheTest(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskForTheTest() { ::umask(previous_); }
    UmaskForTheTest(const UmaskForTheTest&) = delete;
    UmaskForTheTest& operator=(const UmaskForTheTest&) = delete;

private:
    mode_t previous_;
};

// The permission bits of the file at path.
inline mode_t PermissionsOf(const std::filesystem::path& file)
{
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

inline std::vector<uint8_t> ReadAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace foundation_tests
