/*
 * Supplies the engine mock and the numbered GUIDs shared by the parameter tests, which set
 * expectations on the engine's calls instead of loading a library.
 */
#pragma once
// A preprocessing engine whose every slot is a mock; it has no library.
#include <gmock/gmock.h>

#include "core/preprocessing/pp_engine.h"

namespace parameters_test {

inline constexpr GUID kEngineVendor = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};

class MockPpEngine : public PpEngine {
public:
    MockPpEngine() : PpEngine(nullptr, kEngineVendor, 0, {})
    {
        // GoogleMock has no built-in default for a returned reference, so an unprepared call would
        // abort without this action. The constant outlives each mock that refers to it.
        ON_CALL(*this, GetModuleId()).WillByDefault(::testing::ReturnRef(kEngineVendor));
    }

    MOCK_METHOD(const GUID&, GetModuleId, (), (override));
    MOCK_METHOD(int32_t, Initialize, (const PreProcConfig*, const uint8_t*, const uint32_t*), (override));
    MOCK_METHOD(int32_t, Process, (const uint8_t*, const uint64_t*, std::vector<uint8_t>*, uint64_t*), (override));
    MOCK_METHOD(int32_t, GetLatency, (uint32_t*), (override));
    MOCK_METHOD(int32_t, Reset, (), (override));
    MOCK_METHOD(int32_t, GetContextCount, (uint32_t*), (override));
    MOCK_METHOD(int32_t, GetContextId, (uint32_t, GUID*), (override));
    MOCK_METHOD(int32_t, GetContext, (const GUID*, void*, uint32_t*), (override));
    MOCK_METHOD(bool, HoldsOutput, (), (override));
};

// The GUIDs differ in their last byte alone, so equal numbers compare equal and different numbers
// do not.
inline GUID ContextGuid(uint8_t last)
{
    return {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, last}};
}

} // namespace parameters_test
