// Many client threads at once against the real QuoraneDrv.dll, over device
// I/O control (the queue presents requests in parallel) and through the
// exports: the system takes them one at a time, every call answers, and the
// system still verifies afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "quorane/quorane.h"
#include "quorane/verify_status.h"
#include "tests/e2e/e2e_scenario.h"
#include "tests/e2e/quorane_module.h"
#include "tests/fixtures/get_parameter_request_builder.h"
#include "tests/fixtures/set_armed_record_builder.h"
#include "tools/framework_host/framework_host.h"

namespace {

// Both tests hand Storm a list of five operations, let its threads cycle through them over one
// shared request set, and join the threads before judging anything. What a single call returned
// during the storm is not checked, because verify, arm, configure and reset interleave
// unpredictably; only whether it answered counts. Each test then works on one thread through
// configure, arm and verify in that order, which brings the system out of whatever state the storm
// left and must end in a detection.
constexpr int kThreads = 8;
// How long the threads keep sending; requests in flight then finish.
constexpr auto kStormLength = std::chrono::seconds(2);

// One client operation; answers its status, or false when it did not answer.
using Operation = std::function<bool(NTSTATUS& status)>;

// The request mix every thread cycles through, from its own starting point.
struct Requests {
    // The buffers are built before any thread starts and used through a const object, so the
    // threads can read them without a lock.
    std::vector<uint8_t> verify = e2e::VerifyRequest(e2e::Capture(30, 20));
    std::vector<uint8_t> arm = fixtures::SetArmedRecordBuilder{}.Build();
    // Two different configurations let successive updates change the setup under the running
    // requests instead of repeating one; the first is also used for the final check.
    std::vector<uint8_t> configurations[2] = {e2e::OnePhraseConfiguration(e2e::kPhrase),
                                             e2e::OnePhraseConfiguration(e2e::kPhrase, e2e::kDefaultVendor, 6)};
    std::vector<uint8_t> parameter = fixtures::GetParameterRequestBuilder{}.Build();
};

// Runs the operations from kThreads threads until the storm is over; every
// call must answer.
void Storm(const std::vector<Operation>& operations)
{
    // The threads hold references to these locals, so every thread must be joined before the
    // function returns.
    std::atomic<bool> over{false};
    std::atomic<size_t> calls{0};
    std::atomic<size_t> unanswered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it; the rest is
        // shared by reference.
        threads.emplace_back([&, t] {
            // With five operations, threads 0 to 4 start on different ones and threads 5 to 7
            // start on operations 0 to 2. The flag is read only between calls, so a call under way
            // is finished and counted.
            for (size_t i = static_cast<size_t>(t); !over.load(); ++i) {
                NTSTATUS status = STATUS_SUCCESS;
                if (!operations[i % operations.size()](status)) {
                    ++unanswered;
                }
                ++calls;
            }
        });
    }
    std::this_thread::sleep_for(kStormLength);
    over = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(unanswered.load(), 0u);
    // This is a floor on the total, so that a storm that sent next to nothing cannot pass; it does
    // not show that each thread made a call.
    EXPECT_GE(calls.load(), static_cast<size_t>(kThreads));
}

TEST(ConcurrencyEndToEndTest, ParallelIoControlRequestsAllAnswerAndTheDriverStillVerifies)
{
    platform::ResetRegistry();
    framework_host::FrameworkHost host;
    ASSERT_EQ(host.LoadDriverModule(e2e::ModulePath()), STATUS_SUCCESS) << host.LoadError();
    ASSERT_EQ(host.AddDevice(), STATUS_SUCCESS);
    const Requests requests;
    std::atomic<size_t> configuration{0};

    // Each call has its own output buffer, so parallel requests never write to the same memory.
    // Completion is returned apart from the status: a request completed with an error still counts
    // as answered.
    auto send = [&host](uint32_t code, const std::vector<uint8_t>& input, size_t outputLength, NTSTATUS& status) {
        std::vector<uint8_t> output(outputLength);
        const framework_host::IoResult result = host.DeviceIoControl(
            code, input.empty() ? nullptr : input.data(), input.size(), output.empty() ? nullptr : output.data(),
            output.size());
        status = result.status;
        return result.completed;
    };
    Storm({
        [&](NTSTATUS& status) { return send(IOCTL_QV_VERIFY, requests.verify, sizeof(VerifyStatusRecord), status); },
        [&](NTSTATUS& status) { return send(IOCTL_QV_SET_ARMED, requests.arm, 0, status); },
        [&](NTSTATUS& status) {
            // The atomic increment gives each call its own number whichever thread makes it: calls
            // 0, 1, 2 take configurations 0, 1, 0.
            return send(IOCTL_QV_UPDATE_QV_CONFIGURATION, requests.configurations[configuration++ % 2], 0, status);
        },
        [&](NTSTATUS& status) { return send(IOCTL_QV_GET_PARAMETER, requests.parameter, 64, status); },
        [&](NTSTATUS& status) { return send(IOCTL_QV_RESET, {}, 0, status); },
    });
    EXPECT_TRUE(host.Defects().empty());

    // Whatever the order was, a configured and armed driver detects.
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // The storm may have ended on a reset or on the other configuration, so nothing is assumed
    // about the current state.
    ASSERT_TRUE(send(IOCTL_QV_UPDATE_QV_CONFIGURATION, requests.configurations[0], 0, status));
    ASSERT_EQ(status, STATUS_SUCCESS);
    ASSERT_TRUE(send(IOCTL_QV_SET_ARMED, requests.arm, 0, status));
    ASSERT_EQ(status, STATUS_SUCCESS);
    std::vector<uint8_t> output(sizeof(VerifyStatusRecord));
    // The host is called directly here because the send helper discards its output buffer, and the
    // record is needed.
    const framework_host::IoResult verified = host.DeviceIoControl(
        IOCTL_QV_VERIFY, requests.verify.data(), requests.verify.size(), output.data(), output.size());
    ASSERT_EQ(verified.status, STATUS_SUCCESS);
    VerifyStatusRecord record{};
    std::memcpy(&record, output.data(), sizeof(record));
    EXPECT_EQ(uint32_t{record.VerifyStatus.Status}, kVerifyStatusDetected);
    host.UnloadDriver();
}

TEST(ConcurrencyEndToEndTest, ParallelExportCallsAllAnswerAndTheLibraryStillVerifies)
{
    e2e::QuoraneModule module;
    ASSERT_TRUE(module.Loaded()) << module.Error();
    module.Initialize();
    const Requests requests;
    std::atomic<size_t> configuration{0};

    // An export answers by returning, so these operations always report true; a call that never
    // returned would hold up the join instead of raising the unanswered count.
    auto verify = [&](NTSTATUS& status) {
        uint8_t output[sizeof(VerifyStatusRecord)] = {};
        uint64_t bytes = 0;
        status = module.Verify(requests.verify.data(), requests.verify.size(), output, sizeof(output), &bytes);
        return true;
    };
    Storm({
        verify,
        [&](NTSTATUS& status) {
            status = module.SetArmed(requests.arm.data(), requests.arm.size());
            return true;
        },
        [&](NTSTATUS& status) {
            const auto& blob = requests.configurations[configuration++ % 2];
            status = module.UpdateQvConfiguration(blob.data(), blob.size());
            return true;
        },
        [&](NTSTATUS& status) {
            uint8_t reply[64] = {};
            uint64_t bytes = 0;
            status = module.GetParameter(requests.parameter.data(), requests.parameter.size(), reply, sizeof(reply),
                                         &bytes);
            return true;
        },
        [&](NTSTATUS&) {
            // Reset yields no status here, so the caller's initial success value stays.
            module.Reset();
            return true;
        },
    });

    ASSERT_EQ(module.UpdateQvConfiguration(requests.configurations[0].data(), requests.configurations[0].size()),
              STATUS_SUCCESS);
    ASSERT_EQ(module.SetArmed(requests.arm.data(), requests.arm.size()), STATUS_SUCCESS);
    uint8_t output[sizeof(VerifyStatusRecord)] = {};
    uint64_t bytes = 0;
    ASSERT_EQ(module.Verify(requests.verify.data(), requests.verify.size(), output, sizeof(output), &bytes),
              STATUS_SUCCESS);
    VerifyStatusRecord record{};
    std::memcpy(&record, output, sizeof(record));
    EXPECT_EQ(uint32_t{record.VerifyStatus.Status}, kVerifyStatusDetected);
    // Cleanup comes after the last export call, when no storm thread is left to use the module.
    module.Cleanup();
}

} // namespace
