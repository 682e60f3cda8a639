#pragma once
// The system linked into the test, loaded as a driver by the framework host,
// with a strict fake controller in the process's manager once the device is up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "host/driver.h"
#include "host/verification_manager.h"
#include "tests/host/mock_qv_control.h"
#include "tests/host/verification_manager_test_access.h"
#include "tools/framework_host/framework_host.h"

class DriverHostFixture : public ::testing::Test {
protected:
    void LoadAndAddDevice()
    {
        ASSERT_EQ(host_.LoadDriver(&FxDriverEntryUm), STATUS_SUCCESS);
        ASSERT_EQ(host_.AddDevice(), STATUS_SUCCESS);
    }

    ::testing::StrictMock<MockQvControl>* InstallController()
    {
        return InstallStrictController(GetVerificationManager());
    }

    framework_host::IoResult Send(uint32_t code, const std::vector<uint8_t>& input, std::vector<uint8_t>* output)
    {
        return host_.DeviceIoControl(code, input.empty() ? nullptr : input.data(), input.size(),
                                     output != nullptr && !output->empty() ? output->data() : nullptr,
                                     output != nullptr ? output->size() : 0);
    }

    framework_host::FrameworkHost host_;
};
