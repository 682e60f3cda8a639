#pragma once
// Stand-ins for the neighbours of the speaker-identification classes, and a
// folder that plays the system's own folder for the factory.
#include <gmock/gmock.h>

#include <string>

#include "core/speakerid/i_sid_engine_dll_wrapper.h"
#include "core/speakerid/i_sid_instance.h"
#include "tests/fixtures/engine_folder.h"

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

using fixtures::OutputPath;

// The engine folder of the factory tests; the engine goes in on request.
class EngineFolder : public fixtures::EngineFolder {
public:
    // Puts the named build of the engine into the folder as
    // SpeakerIdentificationEngine.dll.
    void AddEngine(const std::string& relative = "SpeakerIdentificationEngine.dll")
    {
        fixtures::EngineFolder::AddEngine(relative, "SpeakerIdentificationEngine.dll");
    }
};

} // namespace speaker_id_test
