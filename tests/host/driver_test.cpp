/*
 * Takes the driver through load, device add, device removal and unload in the framework host, and
 * checks what each step leaves behind in the trace session, the manager, the link, the interface
 * and the queue. Failures are scripted into single framework calls before the step that makes
 * those calls, which shows which of them abort device add and which are tolerated. The last tests
 * use the framework's registry calls and the system's device interface list as a client would. The
 * trace session and the manager are shared by the process, so they are checked through their
 * global accessors.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/device.h"
#include "platform/registry.h"
#include "host/trace_session.h"
#include "quorane/quorane.h"
#include "tests/host/driver_host_fixture.h"

namespace {

using ::testing::Return;
using framework_host::IoResult;
using framework_host::WdfCall;

// A value chosen by the tests, so when LoadDriver or AddDevice returns it, the scripted failure
// was passed on unchanged.
constexpr NTSTATUS kFrameworkFailure = static_cast<NTSTATUS>(0xC0000099u);

class DriverTest : public DriverHostFixture {};

TEST_F(DriverTest, DriverEntryStartsTheDriverFormOfTheTraceSession)
{
    ASSERT_EQ(host_.LoadDriver(&FxDriverEntryUm), STATUS_SUCCESS);
    EXPECT_TRUE(GetTraceSession().IsStarted());
    // A driver object that is not null marks the driver form; a session started without one keeps
    // none. No device has been added yet, so the start belongs to the driver entry.
    EXPECT_NE(GetTraceSession().DriverObject(), nullptr);
    host_.UnloadDriver();
    EXPECT_FALSE(GetTraceSession().IsStarted());
}

TEST_F(DriverTest, AFailedDriverCreateIsReportedAndStopsTheTraceSession)
{
    // Has to be scripted before LoadDriver, because the driver is created while the entry runs.
    host_.ScriptFailures(WdfCall::DriverCreate, {kFrameworkFailure});
    EXPECT_EQ(host_.LoadDriver(&FxDriverEntryUm), kFrameworkFailure);
    // The test does not call UnloadDriver, so the session must end as part of the failed load.
    EXPECT_FALSE(GetTraceSession().IsStarted());
}

TEST_F(DriverTest, DeviceAddMakesTheLinkTheInterfaceAndTheContext)
{
    LoadAndAddDevice();
    EXPECT_EQ(host_.SymbolicLinks(), std::vector<std::wstring>{L"\\DosDevices\\Global\\Quorane"});
    const auto interfaces = host_.DeviceInterfaces();
    // Fatal on purpose: the lines below index the first element, which an empty list does not
    // have.
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].interfaceClass, GUID_DEVINTERFACE_QUORANE);
    EXPECT_EQ(interfaces[0].referenceString, L"QuoraneInterface");
    EXPECT_TRUE(host_.HasDefaultQueue());
    EXPECT_TRUE(host_.Defects().empty());
}

TEST_F(DriverTest, AFailedSymbolicLinkLeavesTheDeviceUp)
{
    ASSERT_EQ(host_.LoadDriver(&FxDriverEntryUm), STATUS_SUCCESS);
    // The link is the tolerated failure: device add goes on, the interface is registered and
    // requests are answered. The failures in LateDeviceFailureTest end device add instead.
    host_.ScriptFailures(WdfCall::DeviceCreateSymbolicLink, {static_cast<NTSTATUS>(0xC0000035u)});
    EXPECT_EQ(host_.AddDevice(), STATUS_SUCCESS);
    EXPECT_TRUE(host_.SymbolicLinks().empty());
    EXPECT_EQ(host_.DeviceInterfaces().size(), 1u);
    std::vector<uint8_t> output(4);
    EXPECT_EQ(Send(IOCTL_QV_GET_VERSION, {}, &output).status, STATUS_SUCCESS);
}

TEST_F(DriverTest, AFailedDeviceCreateFailsDeviceAdd)
{
    ASSERT_EQ(host_.LoadDriver(&FxDriverEntryUm), STATUS_SUCCESS);
    host_.ScriptFailures(WdfCall::DeviceCreate, {kFrameworkFailure});
    EXPECT_EQ(host_.AddDevice(), kFrameworkFailure);
    EXPECT_FALSE(host_.HasDevice());
}

// A failure after the device exists fails device add; the framework deletes
// the device and its cleanup releases the manager's graph.
class LateDeviceFailureTest : public DriverTest, public ::testing::WithParamInterface<WdfCall> {};

TEST_P(LateDeviceFailureTest, FailsDeviceAddAndCleansTheManagerUp)
{
    ASSERT_EQ(host_.LoadDriver(&FxDriverEntryUm), STATUS_SUCCESS);
    // Both calls in the suite come after the device has been created, so there is already
    // something to undo when the failure arrives.
    host_.ScriptFailures(GetParam(), {kFrameworkFailure});
    EXPECT_EQ(host_.AddDevice(), kFrameworkFailure);
    EXPECT_FALSE(host_.HasDevice());
    EXPECT_FALSE(GetVerificationManager().IsInitialized());
}

INSTANTIATE_TEST_SUITE_P(Calls, LateDeviceFailureTest,
                         ::testing::Values(WdfCall::DeviceCreateDeviceInterface, WdfCall::IoQueueCreate),
                         [](const ::testing::TestParamInfo<WdfCall>& info) {
                             return info.param == WdfCall::IoQueueCreate ? std::string("Queue")
                                                                         : std::string("Interface");
                         });

TEST_F(DriverTest, PrepareHardwareAsksForIdleWithWake)
{
    LoadAndAddDevice();
    // Nothing is scripted, so the first attempt succeeds and exactly one call is recorded. A
    // second would mean a retry without cause.
    const auto calls = host_.IdleSettingsCalls();
    ASSERT_EQ(calls.size(), 1u);
    const WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS& settings = calls[0];
    EXPECT_EQ(settings.Size, sizeof(settings));
    EXPECT_EQ(settings.IdleCaps, IdleCanWakeFromS0);
    EXPECT_EQ(settings.DxState, PowerDeviceMaximum);
    EXPECT_EQ(settings.IdleTimeout, 1u);
    EXPECT_EQ(settings.UserControlOfIdleSettings, IdleAllowUserControl);
    EXPECT_EQ(settings.Enabled, WdfUseDefault);
    EXPECT_EQ(settings.PowerUpIdleDeviceOnSystemWake, WdfUseDefault);
    EXPECT_EQ(settings.IdleTimeoutType, SystemManagedIdleTimeout);
    EXPECT_EQ(settings.ExcludeD3Cold, WdfUseDefault);
    EXPECT_EQ(host_.PrepareHardwareStatus(), STATUS_SUCCESS);
}

// The answers are given to the idle settings calls in order, one for each call; calls is the
// number of attempts the driver should then have made.
struct IdleCase {
    const char* name;
    std::vector<NTSTATUS> answers;
    size_t calls;
};

void PrintTo(const IdleCase& value, std::ostream* out)
{
    *out << value.name;
}

class IdleRetryTest : public DriverTest, public ::testing::WithParamInterface<IdleCase> {};

// STATUS_POWER_STATE_INVALID on the first attempt leads to one more, this time without wake and
// with idling disabled. Another failure ends the attempts at once. In each case the hardware
// preparation still reports success, so the device comes up even when no idle setting was
// accepted.
TEST_P(IdleRetryTest, RetriesOnlyAfterPowerStateInvalidAndAlwaysSucceeds)
{
    ASSERT_EQ(host_.LoadDriver(&FxDriverEntryUm), STATUS_SUCCESS);
    host_.ScriptFailures(WdfCall::DeviceAssignS0IdleSettings, GetParam().answers);
    ASSERT_EQ(host_.AddDevice(), STATUS_SUCCESS);
    EXPECT_EQ(host_.PrepareHardwareStatus(), STATUS_SUCCESS);
    const auto calls = host_.IdleSettingsCalls();
    ASSERT_EQ(calls.size(), GetParam().calls);
    // Only the retried cases have a second call to look at. The timeout and the Dx state stay as
    // they were in the first attempt.
    if (calls.size() == 2) {
        EXPECT_EQ(calls[1].IdleCaps, IdleCannotWakeFromS0);
        EXPECT_EQ(calls[1].Enabled, WdfFalse);
        EXPECT_EQ(calls[1].IdleTimeout, 1u);
        EXPECT_EQ(calls[1].DxState, PowerDeviceMaximum);
    }
}

// RetryFails expects 2 calls although the second fails as well, which shows there is no third
// attempt. OtherFailureNoRetry stops after 1.
INSTANTIATE_TEST_SUITE_P(
    Answers, IdleRetryTest,
    ::testing::Values(IdleCase{"RetrySucceeds", {STATUS_POWER_STATE_INVALID, STATUS_SUCCESS}, 2},
                      IdleCase{"RetryFails", {STATUS_POWER_STATE_INVALID, STATUS_UNSUCCESSFUL}, 2},
                      IdleCase{"OtherFailureNoRetry", {STATUS_UNSUCCESSFUL}, 1}),
    [](const ::testing::TestParamInfo<IdleCase>& info) { return std::string(info.param.name); });

TEST_F(DriverTest, DeviceRemovalReleasesTheGraphAndKeepsTracing)
{
    LoadAndAddDevice();
    auto* controller = InstallController();
    ::testing::Mock::AllowLeak(controller);
    bool destroyed = false;
    // Google Mock tries the newest matching expectation first, so this one takes the place of the
    // looser one set by InstallStrictController. The result goes into a local flag because the
    // controller pointer is no longer valid once the removal has destroyed the mock.
    EXPECT_CALL(*controller, Destroyed()).WillOnce([&] { destroyed = true; });
    host_.RemoveDevice();
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(GetVerificationManager().IsInitialized());
    // The device cleanup leaves the trace session to the driver cleanup.
    EXPECT_TRUE(GetTraceSession().IsStarted());
}

TEST_F(DriverTest, ADeviceAddedAgainAnswersAsTheFirstDid)
{
    LoadAndAddDevice();
    host_.RemoveDevice();
    // Only the device is added again; the driver stays loaded between the two.
    ASSERT_EQ(host_.AddDevice(), STATUS_SUCCESS);
    std::vector<uint8_t> output(4);
    const IoResult result = Send(IOCTL_QV_GET_VERSION, {}, &output);
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(output, (std::vector<uint8_t>{3, 0, 1, 0}));
    // One link and not two: the removed device's link does not stay beside the new one.
    EXPECT_EQ(host_.SymbolicLinks().size(), 1u);
}

TEST_F(DriverTest, WithoutABoundFrameworkTheDriverCallsFail)
{
    // No driver has been loaded, so these calls have no framework behind them. They must return an
    // error or null and not use the null arguments they are given.
    EXPECT_EQ(FxDriverEntryUm(nullptr, nullptr, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(WdfDriverCreate(nullptr, nullptr, nullptr, nullptr, nullptr), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(WdfObjectGetTypedContextWorker(nullptr, &WDF_DEVICE_CONTEXT_TYPE_INFO), nullptr);
    EXPECT_EQ(WdfIoQueueGetDevice(nullptr), nullptr);
}

} // namespace

namespace {

class FrameworkRegistryTest : public DriverHostFixture {};

TEST_F(FrameworkRegistryTest, TheParametersKeyAnswersWhatTheRegistryHolds)
{
    LoadAndAddDevice();
    platform::SetRegistryDword(framework_host::FrameworkHost::kParametersKeyPath, L"ProcessingTiemout", 1234);
    platform::SetRegistryString(framework_host::FrameworkHost::kParametersKeyPath, L"BaseDriverPath", L"/opt/q");

    WDFKEY key = nullptr;
    ASSERT_EQ(WdfDriverOpenParametersRegistryKey(WdfGetDriver(), KEY_READ, nullptr, &key), STATUS_SUCCESS);
    wchar_t name[] = L"ProcessingTiemout";
    // Both lengths are in bytes. Length leaves the terminator out and MaximumLength includes it:
    // this name has 17 characters in an array of 18, which gives 17 and 18 times sizeof(wchar_t).
    UNICODE_STRING valueName{static_cast<USHORT>((std::size(name) - 1) * sizeof(wchar_t)),
                             static_cast<USHORT>(sizeof(name)), name};
    ULONG number = 0;
    EXPECT_EQ(WdfRegistryQueryULong(key, &valueName, &number), STATUS_SUCCESS);
    EXPECT_EQ(number, 1234u);

    wchar_t pathName[] = L"BaseDriverPath";
    UNICODE_STRING pathValueName{static_cast<USHORT>((std::size(pathName) - 1) * sizeof(wchar_t)),
                                 static_cast<USHORT>(sizeof(pathName)), pathName};
    // Too small on purpose: the value has 6 characters and there is room for 4. The query must
    // then report overflow and still give the size needed, which is 6 characters in bytes without
    // a terminator.
    wchar_t text[4] = {};
    UNICODE_STRING value{0, static_cast<USHORT>(sizeof(text)), text};
    USHORT needed = 0;
    EXPECT_EQ(WdfRegistryQueryUnicodeString(key, &pathValueName, &needed, &value), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(needed, 6 * sizeof(wchar_t));
    wchar_t longer[8] = {};
    // Length starts at 0 and is filled in by the query. It is in bytes, so it is divided by the
    // character size before the text is compared.
    UNICODE_STRING fits{0, static_cast<USHORT>(sizeof(longer)), longer};
    EXPECT_EQ(WdfRegistryQueryUnicodeString(key, &pathValueName, &needed, &fits), STATUS_SUCCESS);
    EXPECT_EQ(std::wstring(longer, fits.Length / sizeof(wchar_t)), L"/opt/q");
    // The caller owns the opened key. The count of open keys below falls to 0 only if this close
    // releases it.
    WdfRegistryClose(key);
    EXPECT_EQ(platform::OpenRegistryKeyCount(), 0u);
    EXPECT_TRUE(host_.Defects().empty());
}

TEST_F(FrameworkRegistryTest, TheDeviceInterfaceIsInTheInterfaceTableWhileTheDeviceExists)
{
    LoadAndAddDevice();
    ULONG length = 0;
    // The length is in characters and includes the null that ends the list, so it can be used
    // directly as the size of the vector.
    ASSERT_EQ(CM_Get_Device_Interface_List_SizeW(&length, &GUID_DEVINTERFACE_QUORANE, nullptr,
                                                 CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
              CR_SUCCESS);
    std::vector<wchar_t> list(length);
    ASSERT_EQ(CM_Get_Device_Interface_ListW(&GUID_DEVINTERFACE_QUORANE, nullptr, list.data(), length,
                                            CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
              CR_SUCCESS);
    // The list is a run of null-terminated strings with one more null at the end; building a
    // string from its start takes just the first entry.
    const std::wstring first(list.data());
    EXPECT_NE(first.find(L"QuoraneInterface"), std::wstring::npos);

    host_.RemoveDevice();
    ASSERT_EQ(CM_Get_Device_Interface_List_SizeW(&length, &GUID_DEVINTERFACE_QUORANE, nullptr,
                                                 CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
              CR_SUCCESS);
    // An empty list still holds its closing null, so the length is 1 and not 0, and the call still
    // succeeds.
    EXPECT_EQ(length, 1u);
}

} // namespace
