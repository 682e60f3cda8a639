#include "foundation/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "foundation/text_conversion.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// Never follow a link at the name; a FIFO without its other end fails at
// once (writing) or opens without waiting (reading) and is refused below.
constexpr int kCommonFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// Dumps hold captured speech and the folder may be shared: a created file is
// the owner's alone, whatever the process's umask would allow.
constexpr mode_t kCreationMode = 0600;

int FlagsFor(RegularFile::Access access)
{
    switch (access) {
    case RegularFile::Access::Append:
        return O_WRONLY | O_APPEND | O_CREAT | kCommonFlags;
    case RegularFile::Access::CreateNew:
        return O_WRONLY | O_CREAT | O_EXCL | kCommonFlags;
    case RegularFile::Access::Read:
    default:
        return O_RDONLY | kCommonFlags;
    }
}

// An appended file must be the process's own and have no other name: a hard
// link planted at the name, or a file another user made there, would carry
// the lines into a file the process does not own.
bool IsOwnSingleFile(const struct stat& info)
{
    return info.st_nlink == 1 && info.st_uid == ::geteuid();
}

} // namespace

RegularFile RegularFile::Open(const std::wstring& path, Access access)
{
    const std::string native = WStringToUtf8(path);
    if (native.empty()) {
        return RegularFile(-1);
    }
    int descriptor = -1;
    do {
        descriptor = ::open(native.c_str(), FlagsFor(access), kCreationMode);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        // ELOOP: a link at the name. ENXIO: a FIFO nobody reads, or a device.
        // EEXIST: the name of a file to create is taken.
        const int error = errno;
        if (error == ELOOP || error == ENXIO || error == EEXIST) {
            QV_TRACE(TRACE_LEVEL_ERROR,
                     "RegularFile::Open: %S is taken, a link or a special file, refused (error %d)", path, error);
        }
        return RegularFile(-1);
    }
    RegularFile file(descriptor);
    struct stat info {};
    // Checked on the opened descriptor: what is written to is what was checked.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "RegularFile::Open: %S is not a regular file (mode 0%o), refused", path,
                 static_cast<uint32_t>(info.st_mode));
        return RegularFile(-1);
    }
    if (access == Access::Append && !IsOwnSingleFile(info)) {
        QV_TRACE(TRACE_LEVEL_ERROR, "RegularFile::Open: %S has %u links and owner %u, not only this user's, refused",
                 path, static_cast<uint32_t>(info.st_nlink), static_cast<uint32_t>(info.st_uid));
        return RegularFile(-1);
    }
    return file;
}

bool RegularFile::IsRegularFileAt(const std::wstring& path)
{
    const std::string native = WStringToUtf8(path);
    struct stat info {};
    if (native.empty() || ::lstat(native.c_str(), &info) != 0) {
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        // A folder is simply no file; anything else at the name is a refusal.
        if (!S_ISDIR(info.st_mode)) {
            QV_TRACE(TRACE_LEVEL_ERROR, "RegularFile::IsRegularFileAt: %S is not a regular file (mode 0%o), refused",
                     path, static_cast<uint32_t>(info.st_mode));
        }
        return false;
    }
    return true;
}

RegularFile::RegularFile(RegularFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept
{
    if (this != &other) {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

RegularFile::~RegularFile()
{
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

int64_t RegularFile::EndPosition() const
{
    if (descriptor_ < 0) {
        return -1;
    }
    const off_t end = ::lseek(descriptor_, 0, SEEK_END);
    if (end >= 0) {
        ::lseek(descriptor_, 0, SEEK_SET);
    }
    return static_cast<int64_t>(end);
}

size_t RegularFile::Read(void* buffer, size_t size) const
{
    if (descriptor_ < 0) {
        return 0;
    }
    auto* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t count = ::read(descriptor_, bytes + done, size - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        done += static_cast<size_t>(count);
    }
    return done;
}

bool RegularFile::Write(std::initializer_list<std::string_view> pieces) const
{
    if (descriptor_ < 0) {
        return false;
    }
    std::vector<iovec> vectors;
    vectors.reserve(pieces.size());
    for (const std::string_view piece : pieces) {
        if (!piece.empty()) {
            vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
        }
    }
    size_t next = 0;
    while (next < vectors.size()) {
        const ssize_t count = ::writev(descriptor_, vectors.data() + next, static_cast<int>(vectors.size() - next));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        // Step over what was taken; a piece taken in part continues where it stopped.
        auto written = static_cast<size_t>(count);
        while (next < vectors.size() && written >= vectors[next].iov_len) {
            written -= vectors[next].iov_len;
            ++next;
        }
        if (written != 0) {
            vectors[next].iov_base = static_cast<char*>(vectors[next].iov_base) + written;
            vectors[next].iov_len -= written;
        }
    }
    return true;
}
