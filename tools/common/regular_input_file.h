#pragma once
// A file that a user names on a tool's command line, opened so that no name
// can hang or exhaust the tool: a FIFO, a device or a directory is refused by
// its kind without waiting for anything, and a file is read whole only when
// it fits the bound its caller gives, into one buffer of its size.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tool_common {

// What a data file or a configuration blob may weigh (the system's ring bound).
inline constexpr uint64_t kMaxDataFileBytes = uint64_t{256} << 20;
// What a registry file may weigh.
inline constexpr uint64_t kMaxRegistryFileBytes = uint64_t{64} << 20;

enum class InputFileProblem {
    None,
    Missing,        // nothing at that name
    NotRegularFile, // a directory, a FIFO, a device or a socket
    TooLarge,       // larger than the caller's bound
    Unreadable,     // no permission, or a read error
};

class RegularInputFile {
public:
    // Opens path read-only. Check Problem() (or IsOpen()) before using it.
    static RegularInputFile Open(const std::filesystem::path& path);

    RegularInputFile(RegularInputFile&& other) noexcept;
    RegularInputFile& operator=(RegularInputFile&& other) noexcept;
    RegularInputFile(const RegularInputFile&) = delete;
    RegularInputFile& operator=(const RegularInputFile&) = delete;
    ~RegularInputFile();

    bool IsOpen() const noexcept
    {
        return descriptor_ >= 0;
    }
    InputFileProblem Problem() const noexcept
    {
        return problem_;
    }
    // Why the file was refused, as words to follow its name: "is a directory",
    // "no such file", "is larger than 256 MiB (300000000 bytes)".
    const std::string& Reason() const noexcept
    {
        return reason_;
    }
    // The open descriptor (-1 when refused); the object keeps owning it.
    int Descriptor() const noexcept
    {
        return descriptor_;
    }
    // The file's size when it was opened.
    uint64_t Size() const noexcept
    {
        return size_;
    }

    // Reads the whole file when it holds at most maxBytes. On failure the
    // result is empty and Problem() and Reason() say why.
    std::vector<uint8_t> ReadAll(uint64_t maxBytes);

private:
    RegularInputFile(int descriptor, uint64_t size, InputFileProblem problem, std::string reason);
    void Refuse(InputFileProblem problem, std::string reason);

    int descriptor_ = -1;
    uint64_t size_ = 0;
    InputFileProblem problem_ = InputFileProblem::None;
    std::string reason_;
};

// For a name that exists and is no regular file, its kind as words to follow
// the name ("is a FIFO"); empty for a regular file or a name that cannot be
// looked at. For names handed to something that would wait on a FIFO, such
// as the dynamic loader.
std::string NoRegularFileKind(const std::filesystem::path& path);

// "256 MiB" for a bound of whole mebibytes, else the byte count.
std::string DescribeBound(uint64_t bytes);

} // namespace tool_common
