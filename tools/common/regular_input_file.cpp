/*
 * Opens a named file in two looks, by name before opening and by descriptor afterwards, and reads
 * it within a bound. A refusal is kept in the object as a problem and its words instead of being
 * thrown, and it always leaves the descriptor at -1, which is what marks an object as unusable.
 * Reading can still refuse a file that opened well, so callers check the problem again after it.
 */
#include "tools/common/regular_input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <utility>

namespace tool_common {

namespace {

// Callers have already ruled out a regular file, so the last line covers whatever kind is left.
std::string KindOf(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return "is a directory";
    }
    if (S_ISFIFO(mode)) {
        return "is a FIFO";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "is a device";
    }
    if (S_ISSOCK(mode)) {
        return "is a socket";
    }
    return "is not a regular file";
}

} // namespace

std::string NoRegularFileKind(const std::filesystem::path& path)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a FIFO is reported as a FIFO.
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) {
        return {};
    }
    return KindOf(info.st_mode);
}

std::string DescribeBound(uint64_t bytes)
{
    constexpr uint64_t kMebibyte = uint64_t{1} << 20;
    // 3145728 gives "3 MiB" and 1048577 gives "1048577 bytes". Zero is divisible too and is kept
    // out, so that it reads "0 bytes".
    if (bytes != 0 && bytes % kMebibyte == 0) {
        return std::to_string(bytes / kMebibyte) + " MiB";
    }
    return std::to_string(bytes) + " bytes";
}

RegularInputFile::RegularInputFile(int descriptor, uint64_t size, InputFileProblem problem, std::string reason)
    : descriptor_(descriptor), size_(size), problem_(problem), reason_(std::move(reason))
{
}

RegularInputFile RegularInputFile::Open(const std::filesystem::path& path)
{
    // Looked at before opening, so that a FIFO or a device is never opened:
    // opening some devices has effects of its own.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Copied at once, since later calls may overwrite errno.
        const int error = errno;
        // ENOTDIR means that a part of the path before the last is no directory, so nothing can
        // exist at that name.
        if (error == ENOENT || error == ENOTDIR) {
            return RegularInputFile(-1, 0, InputFileProblem::Missing, "no such file");
        }
        return RegularInputFile(-1, 0, InputFileProblem::Unreadable, std::strerror(error));
    }
    if (!S_ISREG(info.st_mode)) {
        return RegularInputFile(-1, 0, InputFileProblem::NotRegularFile, KindOf(info.st_mode));
    }
    // O_NONBLOCK: should the name have become a FIFO since, opening it does not wait.
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        const int error = errno;
        // The file may have vanished since the first look, which counts as missing and not as
        // unreadable.
        return RegularInputFile(-1, 0, error == ENOENT ? InputFileProblem::Missing : InputFileProblem::Unreadable,
                                error == ENOENT ? "no such file" : std::strerror(error));
    }
    // From here on the object owns the descriptor, so every return below leaves it either in use
    // or closed.
    RegularInputFile file(descriptor, 0, InputFileProblem::None, {});
    // Asks about the opened file itself, because the name may have come to mean another one since
    // the first look.
    if (::fstat(descriptor, &info) != 0) {
        file.Refuse(InputFileProblem::Unreadable, std::strerror(errno));
        return file;
    }
    if (!S_ISREG(info.st_mode)) {
        file.Refuse(InputFileProblem::NotRegularFile, KindOf(info.st_mode));
        return file;
    }
    // Reads of a regular file never wait; the flag is cleared for libraries
    // that are handed the descriptor.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) {
        ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    }
    file.size_ = static_cast<uint64_t>(info.st_size);
    return file;
}

// The source is left with -1, so only one of the two objects closes the descriptor.
RegularInputFile::RegularInputFile(RegularInputFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_), problem_(other.problem_),
      reason_(std::move(other.reason_))
{
}

RegularInputFile& RegularInputFile::operator=(RegularInputFile&& other) noexcept
{
    // Without this test, assigning an object to itself would close the descriptor and then keep
    // its number.
    if (this != &other) {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, -1);
        size_ = other.size_;
        problem_ = other.problem_;
        reason_ = std::move(other.reason_);
    }
    return *this;
}

RegularInputFile::~RegularInputFile()
{
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

void RegularInputFile::Refuse(InputFileProblem problem, std::string reason)
{
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    problem_ = problem;
    reason_ = std::move(reason);
}

// Reads from the descriptor's current position until read() reports the end, and leaves the
// position there.
std::vector<uint8_t> RegularInputFile::ReadAll(uint64_t maxBytes)
{
    if (descriptor_ < 0) {
        return {};
    }
    const auto tooLarge = [&](uint64_t size) {
        Refuse(InputFileProblem::TooLarge,
               "is larger than " + DescribeBound(maxBytes) + " (" + std::to_string(size) + " bytes)");
        return std::vector<uint8_t>{};
    };
    // Decided from the size alone, before any memory is taken.
    if (size_ > maxBytes) {
        return tooLarge(size_);
    }
    // One byte past the size the file had, to see whether it grew since.
    std::vector<uint8_t> bytes(static_cast<size_t>(size_) + 1);
    size_t filled = 0;
    while (true) {
        const ssize_t count = ::read(descriptor_, bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            Refuse(InputFileProblem::Unreadable, std::strerror(errno));
            return {};
        }
        // The buffer has room left at every call, so a count of zero can only mean the end of the
        // file.
        if (count == 0) {
            break;
        }
        filled += static_cast<size_t>(count);
        if (filled == bytes.size()) {
            // It grew while being read: keep reading, but never past the bound.
            if (filled > maxBytes) {
                return tooLarge(filled);
            }
            // With a size of 100 and a bound of 150, the buffer starts at 101 bytes. Once full it
            // grows to 151, the smaller of 202 and 151; if that fills up as well, the file is over
            // the bound and is refused.
            bytes.resize(std::min<uint64_t>(bytes.size() * 2, maxBytes + 1));
        }
    }
    bytes.resize(filled);
    return bytes;
}

} // namespace tool_common
