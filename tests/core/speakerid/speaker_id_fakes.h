#pragma once
// Stand-ins for the neighbours of the speaker-identification classes, and a
// folder that plays the system's own folder for the factory.
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/speakerid/i_sid_engine_dll_wrapper.h"
#include "core/speakerid/i_sid_instance.h"
#include "platform/dll_loading.h"
#include "tests/fixtures/temporary_folder.h"

namespace speaker_id_test {

class MockSidEngineDllWrapper : public ISidEngineDllWrapper {
public:
    MOCK_METHOD(int32_t, CreateEngineInstance, (const ISidEngineBaseConfig&, void*&), (override));
    MOCK_METHOD(void, ReleaseEngineInstance, (void*), (const, override));
    MOCK_METHOD(int32_t, UpdateConfiguration, (void*, const tWAVEFORMATEX&, const uint8_t*, uint64_t), (override));
    MOCK_METHOD(int32_t, Identify,
                (void*, const uint8_t*, uint64_t, uint64_t, uint64_t, _Kalv_QV_Speaker_Identify_Status&), (override));
    MOCK_METHOD(int32_t, Reset, (void*), (override));
    MOCK_METHOD(const GUID&, GetVendorId, (), (override));
    MOCK_METHOD(void, GetApiVersion, (uint32_t&, uint32_t&), (override));
    MOCK_METHOD(const char*, GetBuildVersion, (), (override));
};

class MockSidInstance : public ISidInstance {
public:
    MOCK_METHOD(int32_t, UpdateConfiguration, (const tWAVEFORMATEX&, const uint8_t*, uint64_t), (override));
    MOCK_METHOD(int32_t, Identify,
                (const uint8_t*, uint64_t, uint64_t, uint64_t, _Kalv_QV_Speaker_Identify_Status&), (override));
    MOCK_METHOD(int32_t, Reset, (), (override));
    MOCK_METHOD(const GUID&, GetVendorId, (), (override));
};

// The built engines: QUORANE_OUTPUT_DIR plus a path below it.
inline std::filesystem::path OutputPath(const std::string& relative)
{
    const char* folder = std::getenv("QUORANE_OUTPUT_DIR");
    return std::filesystem::path(folder != nullptr ? folder : ".") / relative;
}

// Holds a library named QuoraneDrv.dll, loaded for the folder's lifetime so
// that the system finds its module here, and the engine beside it on request.
class EngineFolder {
public:
    EngineFolder()
    {
        std::filesystem::create_symlink(SPEAKER_ID_TEST_SYSTEM_MODULE, folder_.Path() / "QuoraneDrv.dll");
        module_ = LoadLibraryW((folder_.Path() / "QuoraneDrv.dll").wstring().c_str());
    }
    ~EngineFolder()
    {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    EngineFolder(const EngineFolder&) = delete;
    EngineFolder& operator=(const EngineFolder&) = delete;

    // Puts the named build of the engine into the folder as
    // SpeakerIdentificationEngine.dll.
    void AddEngine(const std::string& relative = "SpeakerIdentificationEngine.dll")
    {
        std::filesystem::create_symlink(OutputPath(relative), folder_.Path() / "SpeakerIdentificationEngine.dll");
    }
    bool Loaded() const { return module_ != nullptr; }

private:
    fixtures::TemporaryFolder folder_;
    HMODULE module_ = nullptr;
};

} // namespace speaker_id_test
