#pragma once
// What a local user may put where the system writes into a shared folder: a
// FIFO or a symbolic link at the file's name. A broken open of a FIFO blocks
// until the FIFO's other end appears, so each test that opens one waits with
// a bound and then releases the FIFO: a broken build fails instead of hanging.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/software_tracing.h"
#include "temp_folder.h"

namespace foundation_tests {

// The regular-file check traces its refusals under this file's messages.
inline constexpr GUID kRegularFileMessages = trace_detail::FileGuid("regular_file.cpp");

// Far beyond what an open that does not wait needs; reached only when broken.
inline constexpr std::chrono::seconds kBlockedBound{10};

class Fifo {
public:
    // Nothing is made before Make.
    explicit Fifo(std::filesystem::path path) : path_(std::move(path)) {}
    ~Fifo()
    {
        Release();
        for (const int descriptor : {releaser_, reader_}) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
        if (created_) {
            ::unlink(path_.c_str());
        }
    }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    bool Make()
    {
        created_ = ::mkfifo(path_.c_str(), 0600) == 0;
        return created_;
    }
    const std::filesystem::path& Path() const { return path_; }

    // Opens the read end and keeps it, as a process reading the FIFO would.
    bool OpenReader()
    {
        reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        return reader_ >= 0;
    }
    // Bytes waiting at the read end (opened by OpenReader).
    std::string Unread() const
    {
        std::string bytes;
        char buffer[256];
        ssize_t count = 0;
        while ((count = ::read(reader_, buffer, sizeof(buffer))) > 0) {
            bytes.append(buffer, static_cast<size_t>(count));
        }
        return bytes;
    }

    // Opens both ends, which never waits and lets every open of the FIFO
    // that waits go on; the descriptor stays open, so nothing written later
    // meets a FIFO without a reader.
    void Release()
    {
        if (releaser_ < 0 && created_) {
            releaser_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
        }
    }

private:
    std::filesystem::path path_;
    bool created_ = false;
    int reader_ = -1;
    int releaser_ = -1;
};

// Runs call on a thread of its own. False when it was still running after the
// bound; the FIFO (if made) is then released so that the call ends and is joined.
inline bool ReturnsWithoutWaiting(const std::function<void()>& call, Fifo& fifo)
{
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    const bool returned = done.wait_for(kBlockedBound) == std::future_status::ready;
    if (!returned) {
        fifo.Release();
    }
    runner.join();
    return returned;
}

// A symbolic link at name, pointing at target (which may not exist).
inline std::filesystem::path LinkTo(const std::filesystem::path& name, const std::filesystem::path& target)
{
    std::filesystem::create_symlink(target, name);
    return name;
}

// What is left at the name.
enum class Planted { Fifo, FifoWithAReader, LinkToAFile, DanglingLink, HardLinkToAFile, FileOfAnotherOwner };

// The owner a planted file is given: a user that is not this process's.
inline constexpr uid_t kAnotherOwner = 65534;

// Only root gives a file away; elsewhere a test of another owner's file is skipped.
inline bool CanGiveFilesAway()
{
    return ::geteuid() == 0;
}

struct PlantedCase {
    const char* name;
    Planted planted;
};

inline const auto kEveryPlanting =
    ::testing::Values(PlantedCase{"Fifo", Planted::Fifo}, PlantedCase{"FifoWithAReader", Planted::FifoWithAReader},
                      PlantedCase{"LinkToAFile", Planted::LinkToAFile},
                      PlantedCase{"DanglingLink", Planted::DanglingLink});

// Regular files at the name that are not only the process user's: another
// name of a file elsewhere, and a file that another user made.
inline const auto kForeignFiles =
    ::testing::Values(PlantedCase{"HardLinkToAFile", Planted::HardLinkToAFile},
                      PlantedCase{"FileOfAnotherOwner", Planted::FileOfAnotherOwner});

inline std::string PlantingName(const ::testing::TestParamInfo<PlantedCase>& info)
{
    return info.param.name;
}

// A FIFO or a link at the fifo's path, in the folder; a link points at
// "elsewhere.bin" there, which holds kForeignBytes for LinkToAFile.
class Planting {
public:
    static inline const std::vector<uint8_t> kForeignBytes = {'n', 'o', 't', ' ', 'o', 'u', 'r', 's'};

    Planting(const TempFolder& folder, const std::string& name)
        : path_(folder.File(name)), target_(folder.File("elsewhere.bin")), fifo_(path_), folder_(folder)
    {
    }

    bool Plant(Planted planted)
    {
        planted_ = planted;
        switch (planted) {
        case Planted::Fifo:
            return fifo_.Make();
        case Planted::FifoWithAReader:
            return fifo_.Make() && fifo_.OpenReader();
        case Planted::LinkToAFile:
            folder_.Write("elsewhere.bin", kForeignBytes);
            LinkTo(path_, target_);
            return true;
        case Planted::DanglingLink:
            LinkTo(path_, target_);
            return true;
        case Planted::HardLinkToAFile:
            folder_.Write("elsewhere.bin", kForeignBytes);
            std::filesystem::create_hard_link(target_, path_);
            return true;
        case Planted::FileOfAnotherOwner:
            folder_.Write(path_.filename().string(), kForeignBytes);
            ::chmod(path_.c_str(), 0666);
            return ::chown(path_.c_str(), kAnotherOwner, kAnotherOwner) == 0;
        }
        return false;
    }

    // Nothing went into the FIFO, and nothing was written or made through the link.
    void ExpectNothingWrittenThrough() const
    {
        switch (planted_) {
        case Planted::Fifo:
        case Planted::FifoWithAReader:
            EXPECT_EQ(fifo_.Unread(), "");
            break;
        case Planted::LinkToAFile:
            EXPECT_EQ(ReadAll(target_), kForeignBytes);
            EXPECT_TRUE(std::filesystem::is_symlink(path_));
            break;
        case Planted::DanglingLink:
            EXPECT_FALSE(std::filesystem::exists(target_)) << "nothing is made through the link";
            EXPECT_TRUE(std::filesystem::is_symlink(path_));
            break;
        case Planted::HardLinkToAFile:
            EXPECT_EQ(ReadAll(target_), kForeignBytes);
            EXPECT_EQ(std::filesystem::hard_link_count(target_), 2u);
            break;
        case Planted::FileOfAnotherOwner: {
            EXPECT_EQ(ReadAll(path_), kForeignBytes);
            struct stat info {};
            EXPECT_EQ(::stat(path_.c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, kAnotherOwner);
            break;
        }
        }
    }

    const std::filesystem::path& Path() const { return path_; }
    Fifo& FifoAtThePath() { return fifo_; }

private:
    std::filesystem::path path_;
    std::filesystem::path target_;
    Fifo fifo_;
    const TempFolder& folder_;
    Planted planted_ = Planted::Fifo;
};

} // namespace foundation_tests
