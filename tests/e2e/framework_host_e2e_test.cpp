/*
 * Loads the module as a driver into a framework host inside the test process, adds a device and
 * sends it control requests, checking the status and the number of bytes returned. Each test
 * starts with the driver loaded and one device added. Two tests then remove that device and add
 * another without loading the driver again, to show that the module can be set up more than once.
 */
#include <gtest/gtest.h>

#include <vector>

#include "quorane/quorane.h"
#include "tests/e2e/quorane_module.h"
#include "tools/framework_host/framework_host.h"

namespace {

using framework_host::IoResult;

class FrameworkHostEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(host_.LoadDriverModule(e2e::ModulePath()), STATUS_SUCCESS) << host_.LoadError();
        ASSERT_EQ(host_.AddDevice(), STATUS_SUCCESS);
    }

    // An empty input and an empty or absent output go out as a null pointer with size 0, because
    // data() of an empty vector need not be null.
    IoResult Send(uint32_t code, const std::vector<uint8_t>& input, std::vector<uint8_t>* output)
    {
        return host_.DeviceIoControl(code, input.empty() ? nullptr : input.data(), input.size(),
                                     output != nullptr && !output->empty() ? output->data() : nullptr,
                                     output != nullptr ? output->size() : 0);
    }

    framework_host::FrameworkHost host_;
};

TEST_F(FrameworkHostEndToEndTest, TheDeviceIsReachableByItsInterfaceAndLink)
{
    ASSERT_EQ(host_.DeviceInterfaces().size(), 1u);
    EXPECT_EQ(host_.DeviceInterfaces()[0].interfaceClass, GUID_DEVINTERFACE_QUORANE);
    EXPECT_EQ(host_.DeviceInterfaces()[0].referenceString, kQuoraneInterfaceReferenceString);
    EXPECT_EQ(host_.SymbolicLinks(), std::vector<std::wstring>{kQuoraneSymbolicLinkName});
    EXPECT_EQ(host_.PrepareHardwareStatus(), STATUS_SUCCESS);
}

TEST_F(FrameworkHostEndToEndTest, GetVersionAnswersInterfaceVersion0x00010003)
{
    // The version takes four bytes, low byte first: 0x00010003 becomes 03 00 01 00. The 0xCC
    // filler shows that nothing is written past them.
    std::vector<uint8_t> output(8, 0xCC);
    const IoResult result = Send(IOCTL_QV_GET_VERSION, {}, &output);
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(result.bytesReturned, 4u);
    EXPECT_EQ(output, (std::vector<uint8_t>{0x03, 0x00, 0x01, 0x00, 0xCC, 0xCC, 0xCC, 0xCC}));

    std::vector<uint8_t> shortOutput(2);
    const IoResult refused = Send(IOCTL_QV_GET_VERSION, {}, &shortOutput);
    EXPECT_EQ(refused.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(refused.bytesReturned, 0u);
}

TEST_F(FrameworkHostEndToEndTest, BadRequestsGetTheirExactStatuses)
{
    std::vector<uint8_t> output(58);
    EXPECT_EQ(Send(0x22E620, {1}, &output).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Send(0x22E64C, {}, nullptr).status, STATUS_INVALID_PARAMETER);
    // From here each request lacks a buffer it needs: the verify has no output, the other three no
    // input. Reset needs neither and succeeds.
    EXPECT_EQ(Send(IOCTL_QV_VERIFY, {1, 2, 3}, nullptr).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Send(IOCTL_QV_UPDATE_WOV_CONFIGURATION, {}, &output).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Send(IOCTL_QV_SET_ARMED, {}, nullptr).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Send(IOCTL_QV_GET_PARAMETER, {}, &output).status, STATUS_INVALID_PARAMETER);
    const IoResult reset = Send(IOCTL_QV_RESET, {}, nullptr);
    EXPECT_EQ(reset.status, STATUS_SUCCESS);
    EXPECT_EQ(reset.bytesReturned, 0u);
    // Read last, so that it covers all the requests above.
    EXPECT_TRUE(host_.Defects().empty());
}

TEST_F(FrameworkHostEndToEndTest, TheDeviceComesBackAfterRemoval)
{
    host_.RemoveDevice();
    EXPECT_TRUE(host_.SymbolicLinks().empty());
    ASSERT_EQ(host_.AddDevice(), STATUS_SUCCESS);
    std::vector<uint8_t> output(4);
    EXPECT_EQ(Send(IOCTL_QV_GET_VERSION, {}, &output).status, STATUS_SUCCESS);
    EXPECT_EQ(output, (std::vector<uint8_t>{3, 0, 1, 0}));
}

TEST_F(FrameworkHostEndToEndTest, TheDeviceInitialisesTheManager)
{
    // A record too short gets STATUS_INVALID_PARAMETER_2 only from an initialised manager,
    // otherwise STATUS_UNSUCCESSFUL, so this answer proves that adding the device was enough to
    // initialise it.
    const IoResult shortRecord = Send(IOCTL_QV_SET_ARMED, std::vector<uint8_t>(16, 0), nullptr);
    EXPECT_EQ(shortRecord.status, STATUS_INVALID_PARAMETER_2);
    EXPECT_EQ(shortRecord.bytesReturned, 0u);
    // After removal the graph is released; a new device builds it again.
    host_.RemoveDevice();
    ASSERT_EQ(host_.AddDevice(), STATUS_SUCCESS);
    EXPECT_EQ(Send(IOCTL_QV_SET_ARMED, std::vector<uint8_t>(16, 0), nullptr).status, STATUS_INVALID_PARAMETER_2);
}

} // namespace
