#pragma once
// A file descriptor opened only on a regular file that the path itself names.
// The system writes into the shared temporary folder, where anyone may put a
// FIFO or a symbolic link at the name it uses: opening never follows a link
// at the last component, never waits for a FIFO's other end, and anything
// that is not a regular file is closed again and refused (with a trace).
// Files are created for their owner alone, and a file is appended to only
// when it is the process user's own and has no other name.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

class RegularFile {
public:
    enum class Access {
        Read,      // read-only
        Append,    // write at the end of this user's file of one name, created when missing
        CreateNew, // write into a file that this call creates; an existing name is refused
    };

    // Refused or failed: the result is not open.
    static RegularFile Open(const std::wstring& path, Access access);
    // True when path names a regular file itself (not through a link). Looks
    // without opening, so a FIFO there is never touched.
    static bool IsRegularFileAt(const std::wstring& path);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    bool IsOpen() const noexcept
    {
        return descriptor_ >= 0;
    }
    // The length of the file (the position of its end), or -1.
    int64_t EndPosition() const;
    // Reads up to size bytes from the current position; the count read.
    size_t Read(void* buffer, size_t size) const;
    // Writes the pieces in order, together in one call as far as the system
    // takes them, so that a line appended by one process lands whole. True
    // when every byte was written.
    bool Write(std::initializer_list<std::string_view> pieces) const;

private:
    explicit RegularFile(int descriptor) noexcept : descriptor_(descriptor) {}

    int descriptor_ = -1;
};
