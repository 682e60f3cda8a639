// The wrapper factory: the library beside the system's own module, the
// failure when none loads, and the vendor checks of both lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/preprocessing/preprocessing_wrapper_factory.h"
#include "engines/control/preprocessing_control.h"
#include "foundation/pool_tags.h"
#include "platform/dll_loading.h"
#include "tests/core/preprocessing/preprocessing_fakes.h"
#include "tests/fixtures/temporary_folder.h"

namespace {

namespace control = engine_control::preprocessing;
using preprocessing_test::LibraryPath;
using preprocessing_test::TraceCapture;

// Checks that the factory finds its library in the folder of the loaded system module, owns the
// one wrapper it hands out, and gets topology data from the loader passed to it. Most of the tests
// first set up a SystemFolder and then build the factory, since the library is loaded in the
// factory's constructor. The folder object must outlive the factory, which its earlier declaration
// ensures. This vendor id merely has to differ from the default one, so that both lookups refuse
// it.
constexpr GUID kOtherVendor = {0x5E1C0A7D, 0x2B44, 0x4C8E, {0x9A, 0x31, 0x7F, 0x0D, 0x3C, 0x6B, 0x8E, 0x52}};

// A topology loader without files: it notes the arguments of the last call and answers with five
// fixed bytes, or with the failure set in answer.
class RecordingLoader : public ITopologyFileLoader {
public:
    NTSTATUS answer = STATUS_SUCCESS;
    int calls = 0;
    uint16_t channels = 0;
    uint8_t aec = 0;

    NTSTATUS Load(const uint16_t* micChannels, const uint8_t* aecChoice, MemoryBlockRecord* out) override
    {
        ++calls;
        channels = *micChannels;
        aec = *aecChoice;
        // Negative NTSTATUS values are failures; they return before the output record is touched.
        if (answer < 0) {
            return answer;
        }
        // The size goes in first because the allocation takes it from the record. The five bytes
        // have no terminator.
        out->size = 5;
        const NTSTATUS status = AllocateMemoryBlock(GetAllocationMode(), kPoolTypePaged, kPoolTagTopologyFile, *out);
        std::memcpy(out->data, "topo!", 5);
        return status;
    }
};

// A folder holding a stand-in of the system's module and, beside it, the
// chosen library under the library's file name; the module is loaded.
class SystemFolder {
public:
    // An empty variant copies the complete library, "none" copies no library, and other names pick
    // a variant. The copy gets the same file name each time, so the factory cannot tell the
    // variants apart by name.
    explicit SystemFolder(const std::string& libraryVariant)
    {
        std::filesystem::copy_file(PREPROCESSING_TEST_SYSTEM_MODULE, folder_.Path() / "QuoraneDrv.dll");
        if (libraryVariant != "none") {
            std::filesystem::copy_file(LibraryPath(libraryVariant), folder_.Path() / "KalvoXEQPreprocStreamer.dll");
        }
        module_ = LoadLibraryW(folder_.WidePath("QuoraneDrv.dll").c_str());
    }
    // The destructor body runs before the members are destroyed, so the module is unloaded before
    // its folder is removed; Windows does not delete a DLL that is still loaded.
    ~SystemFolder() { FreeLibrary(module_); }
    // A copy would free the same module handle twice.
    SystemFolder(const SystemFolder&) = delete;
    SystemFolder& operator=(const SystemFolder&) = delete;
    bool Loaded() const { return module_ != nullptr; }

private:
    fixtures::TemporaryFolder folder_;
    HMODULE module_ = nullptr;
};

class PreprocessingWrapperFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetAllocationMode(GetAllocationMode(), false);
        control::Reset();
    }

    // Builds the factory and keeps a plain pointer to the loader for later checks. The pointer is
    // taken before the move and is good just as long as the factory lives, so tests whose
    // construction throws must not use it.
    std::unique_ptr<PreprocessingWrapperFactory> MakeFactory()
    {
        auto loader = std::make_unique<RecordingLoader>();
        loader_ = loader.get();
        return std::make_unique<PreprocessingWrapperFactory>(std::move(loader));
    }

    RecordingLoader* loader_ = nullptr;
};

TEST_F(PreprocessingWrapperFactoryTest, LoadsTheLibraryBesideTheSystemForTheDefaultVendor)
{
    SystemFolder system("");
    ASSERT_TRUE(system.Loaded());
    auto factory = MakeFactory();
    // The library is already loaded here, before a wrapper was requested.
    EXPECT_EQ(control::Library("KalvoXEQPreprocStreamer").loads, 1u);

    PreProcDllWrapper* wrapper = nullptr;
    ASSERT_EQ(factory->GetWrapper(kDefaultPreprocessingVendorId, &wrapper), STATUS_SUCCESS);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->GetVersion(), 0x00010000u);
    PreProcDllWrapper* again = nullptr;
    ASSERT_EQ(factory->GetWrapper(kDefaultPreprocessingVendorId, &again), STATUS_SUCCESS);
    // Repeated requests give the same wrapper; the factory keeps ownership, so callers must not
    // delete it.
    EXPECT_EQ(again, wrapper);

    // Destroying the factory unloads the library and leaves both wrapper pointers dangling.
    factory.reset();
    EXPECT_EQ(control::Library("KalvoXEQPreprocStreamer").unloads, 1u);
}

TEST_F(PreprocessingWrapperFactoryTest, OtherVendorsHaveNoWrapperAndNoTopology)
{
    SystemFolder system("");
    auto factory = MakeFactory();
    // A marker address that is compared but never followed; it would show a write to the output on
    // refusal.
    auto* untouched = reinterpret_cast<PreProcDllWrapper*>(0x1234);
    PreProcDllWrapper* wrapper = untouched;
    EXPECT_EQ(factory->GetWrapper(kOtherVendor, &wrapper), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(wrapper, untouched);

    const uint16_t channels = 2;
    const uint8_t aec = 1;
    std::unique_ptr<MemoryBlock> block;
    EXPECT_EQ(factory->GetTopology(kOtherVendor, &channels, &aec, &block), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(block, nullptr);
    // The vendor check comes before the loader is asked.
    EXPECT_EQ(loader_->calls, 0);
}

TEST_F(PreprocessingWrapperFactoryTest, TopologyComesFromTheLoaderIntoANewBlock)
{
    SystemFolder system("");
    auto factory = MakeFactory();
    const uint16_t channels = 4;
    const uint8_t aec = 0;
    std::unique_ptr<MemoryBlock> block;
    ASSERT_EQ(factory->GetTopology(kDefaultPreprocessingVendorId, &channels, &aec, &block), STATUS_SUCCESS);
    ASSERT_NE(block, nullptr);
    // The length is given explicitly because the block holds no terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->Data()), block->Size()), "topo!");
    EXPECT_EQ(loader_->channels, 4);
    EXPECT_EQ(loader_->aec, 0);

    // A failed load leaves the block the caller held.
    const MemoryBlock* held = block.get();
    loader_->answer = STATUS_INVALID_PARAMETER_1;
    EXPECT_EQ(factory->GetTopology(kDefaultPreprocessingVendorId, &channels, &aec, &block),
              STATUS_INVALID_PARAMETER_1);
    EXPECT_EQ(block.get(), held);
}

// The thrown text is general, while the name of the missing entry appears just in the error trace.
// The capture therefore has to start before the factory is built.
TEST_F(PreprocessingWrapperFactoryTest, ALibraryWithoutAMandatoryEntryFailsTheFactory)
{
    SystemFolder system("WithoutGetInt32Value");
    TraceCapture traces(TRACE_LEVEL_ERROR, TRACE_FLAG_SYSTEM);
    try {
        MakeFactory();
        ADD_FAILURE() << "the factory was built";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "Failed to initialize any preprocessing wrapper.");
    }
    EXPECT_TRUE(traces.Contains("Failed to load mandatory function: KalvoXeqPreProcGetInt32Value"));
}

TEST_F(PreprocessingWrapperFactoryTest, AMissingLibraryFailsTheFactory)
{
    SystemFolder system("none");
    EXPECT_THROW(MakeFactory(), std::runtime_error);
}

// No SystemFolder is created here, so there is no module from which to derive the folder. This
// relies on the earlier tests having unloaded theirs.
TEST_F(PreprocessingWrapperFactoryTest, WithoutTheSystemModuleTheFolderIsUnknown)
{
    EXPECT_THROW(MakeFactory(), std::exception);
}

} // namespace
