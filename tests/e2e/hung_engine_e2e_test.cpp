// An engine call that does not return, through both hosts over the stand-in
// engines: a preprocessing Process, a wake-word engine's level notice on the
// reference task, or a wake-word engine's Verify on its worker, held on a gate. Every request in a row answers within
// its time-out: the verifies fail, GetParameter answers as usual, a reset and
// a rebuild answer that the device is busy. Once the call returns, the graph
// that was kept detects, and a rebuild goes through.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engines/control/gates.h"
#include "engines/control/preprocessing_control.h"
#include "engines/control/wake_word_control.h"
#include "platform/registry.h"
#include "quorane/quorane.h"
#include "quorane/verify_status.h"
#include "tests/e2e/e2e_scenario.h"
#include "tests/e2e/quorane_module.h"
#include "tests/fixtures/get_parameter_request_builder.h"
#include "tests/fixtures/set_armed_record_builder.h"
#include "tests/fixtures/stand_in_configuration.h"
#include "tests/fixtures/temporary_folder.h"
#include "tools/framework_host/framework_host.h"

namespace {

namespace preprocessing = engine_control::preprocessing;
namespace wake_word = engine_control::wake_word;

constexpr char kGate[] = "held engine call";
// "ProcessingTiemout" at its default, and a generous margin on top: a bound
// that only a call waiting for the engine exceeds.
constexpr auto kHangBound = std::chrono::milliseconds(2000) + std::chrono::seconds(3);

// One host as an audio client drives it.
class Client {
public:
    virtual ~Client() = default;
    // An empty text when the host is up.
    virtual std::string Error() const = 0;
    virtual NTSTATUS Configure(const std::vector<uint8_t>& configuration) = 0;
    virtual NTSTATUS Arm() = 0;
    virtual NTSTATUS Verify(const std::vector<uint8_t>& request, VerifyStatusRecord* record) = 0;
    virtual NTSTATUS GetParameter(const std::vector<uint8_t>& request) = 0;
    // None where the host's Reset has no result.
    virtual std::optional<NTSTATUS> Reset() = 0;
};

class ExportsClient : public Client {
public:
    ExportsClient()
    {
        if (module_.Loaded()) {
            module_.Initialize();
        }
    }
    ~ExportsClient() override
    {
        if (module_.Loaded()) {
            module_.Cleanup();
        }
    }
    std::string Error() const override { return module_.Loaded() ? std::string() : module_.Error(); }
    NTSTATUS Configure(const std::vector<uint8_t>& configuration) override
    {
        return module_.UpdateQvConfiguration(configuration.data(), configuration.size());
    }
    NTSTATUS Arm() override
    {
        const std::vector<uint8_t> arm = fixtures::SetArmedRecordBuilder{}.Build();
        return module_.SetArmed(arm.data(), arm.size());
    }
    NTSTATUS Verify(const std::vector<uint8_t>& request, VerifyStatusRecord* record) override
    {
        uint8_t output[sizeof(VerifyStatusRecord)] = {};
        uint64_t bytes = 0;
        const NTSTATUS status = module_.Verify(request.data(), request.size(), output, sizeof(output), &bytes);
        std::memcpy(record, output, sizeof(output));
        return status;
    }
    NTSTATUS GetParameter(const std::vector<uint8_t>& request) override
    {
        uint8_t reply[64] = {};
        uint64_t bytes = 0;
        return module_.GetParameter(request.data(), request.size(), reply, sizeof(reply), &bytes);
    }
    std::optional<NTSTATUS> Reset() override
    {
        module_.Reset();
        return std::nullopt;
    }

private:
    e2e::QuoraneModule module_;
};

class IoControlClient : public Client {
public:
    IoControlClient()
    {
        platform::ResetRegistry();
        NTSTATUS status = host_.LoadDriverModule(e2e::ModulePath());
        if (status == STATUS_SUCCESS) {
            status = host_.AddDevice();
        }
        if (status != STATUS_SUCCESS) {
            error_ = "driver not started: " + host_.LoadError();
        }
    }
    ~IoControlClient() override
    {
        host_.UnloadDriver();
        platform::ResetRegistry();
    }
    std::string Error() const override { return error_; }
    NTSTATUS Configure(const std::vector<uint8_t>& configuration) override
    {
        return Send(IOCTL_QV_UPDATE_QV_CONFIGURATION, configuration, nullptr);
    }
    NTSTATUS Arm() override { return Send(IOCTL_QV_SET_ARMED, fixtures::SetArmedRecordBuilder{}.Build(), nullptr); }
    NTSTATUS Verify(const std::vector<uint8_t>& request, VerifyStatusRecord* record) override
    {
        std::vector<uint8_t> output(sizeof(VerifyStatusRecord));
        const NTSTATUS status = Send(IOCTL_QV_VERIFY, request, &output);
        std::memcpy(record, output.data(), sizeof(*record));
        return status;
    }
    NTSTATUS GetParameter(const std::vector<uint8_t>& request) override
    {
        std::vector<uint8_t> reply(64);
        return Send(IOCTL_QV_GET_PARAMETER, request, &reply);
    }
    std::optional<NTSTATUS> Reset() override { return Send(IOCTL_QV_RESET, {}, nullptr); }

private:
    NTSTATUS Send(uint32_t code, const std::vector<uint8_t>& input, std::vector<uint8_t>* output)
    {
        const framework_host::IoResult result = host_.DeviceIoControl(
            code, input.empty() ? nullptr : input.data(), input.size(), output != nullptr ? output->data() : nullptr,
            output != nullptr ? output->size() : 0);
        return result.completed ? result.status : STATUS_UNSUCCESSFUL;
    }

    framework_host::FrameworkHost host_;
    std::string error_;
};

// A call on a thread of its own, waited for at most the hang bound from its
// start. A call still held then is let through by opening the gate, so that
// the test ends; it counts as not answered.
template <typename Result>
class BoundedCall {
public:
    explicit BoundedCall(std::function<Result()> call)
        : deadline_(std::chrono::steady_clock::now() + kHangBound), answer_(std::async(std::launch::async, call))
    {
    }
    std::optional<Result> Get()
    {
        if (answer_.wait_until(deadline_) == std::future_status::ready) {
            return answer_.get();
        }
        engine_control::OpenGate(kGate);
        answer_.get();
        return std::nullopt;
    }

private:
    const std::chrono::steady_clock::time_point deadline_;
    std::future<Result> answer_;
};

template <typename Result>
std::optional<Result> AnswerOf(std::function<Result()> call)
{
    return BoundedCall<Result>(std::move(call)).Get();
}

// A second of capture with loud microphones in frames [30, 50) and a loud
// reference throughout: the reference turns from silence to signal within
// its first chunks, and the level notice reaches the wake-word engine.
std::vector<uint8_t> LoudReferenceCapture()
{
    std::vector<uint8_t> speech = e2e::Capture(30, 20);
    const int16_t loud = 9000;
    for (size_t frame = 0; frame < speech.size(); frame += (e2e::kMicChannels + e2e::kRefChannels) * sizeof(int16_t)) {
        for (uint16_t channel = e2e::kMicChannels; channel < e2e::kMicChannels + e2e::kRefChannels; ++channel) {
            std::memcpy(&speech[frame + channel * sizeof(int16_t)], &loud, sizeof(loud));
        }
    }
    return speech;
}

enum class Host { Exports, IoControl };

const char* NameOf(Host host)
{
    return host == Host::Exports ? "Exports" : "IoControl";
}

void PrintTo(Host host, std::ostream* out)
{
    *out << NameOf(host);
}

// A client of one host over engines whose scripts start and end with the test.
template <typename Param>
class ClientEndToEndTest : public ::testing::TestWithParam<Param> {
protected:
    void StartClient(Host host)
    {
        if (host == Host::Exports) {
            client_ = std::make_unique<ExportsClient>();
        } else {
            client_ = std::make_unique<IoControlClient>();
        }
        ASSERT_EQ(client_->Error(), "");
    }
    void TearDown() override
    {
        // Releasing the graph waits for a call still held.
        engine_control::OpenGate(kGate);
        client_.reset();
        ForgetScripts();
    }
    static void ForgetScripts()
    {
        preprocessing::Reset();
        wake_word::Reset();
        engine_control::ResetGates();
    }

    std::optional<NTSTATUS> Verify(const std::vector<uint8_t>& speech, VerifyStatusRecord* record)
    {
        const std::vector<uint8_t> request = e2e::VerifyRequest(speech);
        return AnswerOf<NTSTATUS>([this, request, record] { return client_->Verify(request, record); });
    }
    void ExpectTimeOut(const std::vector<uint8_t>& speech)
    {
        VerifyStatusRecord record{};
        const std::optional<NTSTATUS> status = Verify(speech, &record);
        ASSERT_TRUE(status.has_value()) << "the request waited past its time-out";
        ASSERT_EQ(*status, STATUS_UNSUCCESSFUL) << "the request was expected to time out";
    }
    // The loud second is detected; its record, when asked for.
    void ExpectDetection(VerifyStatusRecord* detected = nullptr)
    {
        VerifyStatusRecord record{};
        const std::optional<NTSTATUS> status = Verify(e2e::Capture(30, 20), &record);
        ASSERT_TRUE(status.has_value()) << "the request waited past its time-out";
        ASSERT_EQ(*status, STATUS_SUCCESS);
        EXPECT_EQ(uint32_t{record.VerifyStatus.Status}, kVerifyStatusDetected);
        if (detected != nullptr) {
            *detected = record;
        }
    }

    std::unique_ptr<Client> client_;
};

// Which engine call the gate holds, and the first request that runs into it.
struct HeldCall {
    const char* name;
    void (*hold)();
    std::vector<uint8_t> (*firstCapture)();
    // The held requests' streams still end once the call returns, and their
    // verdicts would answer the next request: a Reset drops them first.
    bool staleVerdicts = false;
};

const HeldCall kHeldProcess{"PreprocessingProcess",
                            [] {
                                preprocessing::ContextScript script;
                                script.processGate = kGate;
                                preprocessing::SetDefaultContextScript(script);
                            },
                            [] { return e2e::Capture(0, 0); }};

const HeldCall kHeldLevelNotice{"WakeWordLevelNotice",
                                [] {
                                    wake_word::InstanceScript script;
                                    script.levelGate = kGate;
                                    wake_word::SetDefaultInstanceScript(script);
                                },
                                LoudReferenceCapture};

const HeldCall kHeldWakeWordVerify{"WakeWordVerify",
                                   [] {
                                       wake_word::VerifyStep held;
                                       held.gate = kGate;
                                       wake_word::InstanceScript script;
                                       script.verifySteps = {held};
                                       // The first graph's engine only.
                                       wake_word::SetInstanceScript(0, script);
                                   },
                                   [] { return e2e::Capture(0, 0); }, true};

void PrintTo(const HeldCall& held, std::ostream* out)
{
    *out << held.name;
}

class HungEngineEndToEndTest : public ClientEndToEndTest<std::tuple<Host, HeldCall>> {
protected:
    void SetUp() override
    {
        ForgetScripts();
        std::get<1>(GetParam()).hold();
        StartClient(std::get<0>(GetParam()));
    }
};

TEST_P(HungEngineEndToEndTest, EveryRequestAnswersWithinItsTimeOutAndTheKeptGraphDetectsOnceTheCallReturns)
{
    const std::vector<uint8_t> configuration = e2e::OnePhraseConfiguration(e2e::kPhrase);
    const std::vector<uint8_t> changed = e2e::OnePhraseConfiguration(e2e::kPhrase, e2e::kDefaultVendor, 6);
    const std::vector<uint8_t> parameter = fixtures::GetParameterRequestBuilder{}.Build();
    ASSERT_EQ(client_->Configure(configuration), STATUS_SUCCESS);
    ASSERT_EQ(client_->Arm(), STATUS_SUCCESS);
    const NTSTATUS usualParameter = client_->GetParameter(parameter);

    VerifyStatusRecord record{};
    const std::optional<NTSTATUS> first = Verify(std::get<1>(GetParam()).firstCapture(), &record);
    ASSERT_TRUE(first.has_value()) << "the first request waited for the held call";
    EXPECT_EQ(*first, STATUS_UNSUCCESSFUL);
    ASSERT_TRUE(engine_control::WaitForGateWaiters(kGate, 1, 10000)) << "no engine call is held";

    // The second request finds the call still held; a GetParameter sent while
    // it runs waits behind it.
    const std::vector<uint8_t> quiet = e2e::VerifyRequest(e2e::Capture(0, 0));
    BoundedCall<NTSTATUS> second([this, &quiet, &record] { return client_->Verify(quiet, &record); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::optional<NTSTATUS> parameterAnswer =
        AnswerOf<NTSTATUS>([this, &parameter] { return client_->GetParameter(parameter); });
    const std::optional<NTSTATUS> secondAnswer = second.Get();
    ASSERT_TRUE(secondAnswer.has_value()) << "the second request waited for the held call";
    EXPECT_EQ(*secondAnswer, STATUS_UNSUCCESSFUL);
    ASSERT_TRUE(parameterAnswer.has_value()) << "GetParameter waited for the held call";
    EXPECT_EQ(*parameterAnswer, usualParameter);

    const std::optional<std::optional<NTSTATUS>> reset =
        AnswerOf<std::optional<NTSTATUS>>([this] { return client_->Reset(); });
    ASSERT_TRUE(reset.has_value()) << "the reset waited for the held call";
    if (reset->has_value()) {
        EXPECT_EQ(**reset, STATUS_DEVICE_BUSY);
    }
    const std::optional<NTSTATUS> rebuild =
        AnswerOf<NTSTATUS>([this, &changed] { return client_->Configure(changed); });
    ASSERT_TRUE(rebuild.has_value()) << "the rebuild waited for the held call";
    EXPECT_EQ(*rebuild, STATUS_DEVICE_BUSY);
    EXPECT_EQ(engine_control::GateWaiters(kGate), 1u) << "the call is still held";

    // The call returns: the graph that was kept, still armed, detects.
    engine_control::OpenGate(kGate);
    if (std::get<1>(GetParam()).staleVerdicts) {
        const std::optional<std::optional<NTSTATUS>> released =
            AnswerOf<std::optional<NTSTATUS>>([this] { return client_->Reset(); });
        ASSERT_TRUE(released.has_value()) << "the reset waited after the call returned";
        if (released->has_value()) {
            EXPECT_EQ(**released, STATUS_SUCCESS);
        }
    }
    const std::optional<NTSTATUS> detected = Verify(e2e::Capture(30, 20), &record);
    ASSERT_TRUE(detected.has_value());
    ASSERT_EQ(*detected, STATUS_SUCCESS);
    EXPECT_EQ(uint32_t{record.VerifyStatus.Status}, kVerifyStatusDetected);

    // And the rebuild goes through now.
    ASSERT_EQ(client_->Configure(changed), STATUS_SUCCESS);
    ASSERT_EQ(client_->Arm(), STATUS_SUCCESS);
    const std::optional<NTSTATUS> rebuilt = Verify(e2e::Capture(30, 20), &record);
    ASSERT_TRUE(rebuilt.has_value());
    ASSERT_EQ(*rebuilt, STATUS_SUCCESS);
    EXPECT_EQ(uint32_t{record.VerifyStatus.Status}, kVerifyStatusDetected);
}

INSTANTIATE_TEST_SUITE_P(HostsAndHeldCalls, HungEngineEndToEndTest,
                         ::testing::Combine(::testing::Values(Host::Exports, Host::IoControl),
                                            ::testing::Values(kHeldProcess, kHeldLevelNotice, kHeldWakeWordVerify)),
                         [](const ::testing::TestParamInfo<std::tuple<Host, HeldCall>>& info) {
                             return std::string(NameOf(std::get<0>(info.param))) + std::get<1>(info.param).name;
                         });


// What a request that found the graph busy leaves for the requests after it,
// through both hosts: a reset it could not carry out is carried out before the
// next request, a reset or a rebuild stops the worker before its next engine
// call, a rebuild answered busy keeps the kept graph's diagnostics, and one
// time-out covers every wait of a request.
class BusyGraphEndToEndTest : public ClientEndToEndTest<Host> {
protected:
    void SetUp() override
    {
        ForgetScripts();
        StartClient(GetParam());
    }

    void ConfigureAndArm(const std::vector<uint8_t>& configuration)
    {
        ASSERT_EQ(client_->Configure(configuration), STATUS_SUCCESS);
        ASSERT_EQ(client_->Arm(), STATUS_SUCCESS);
    }
    // The reset's own answer where the host has one, and that it answered.
    void ExpectResetAnswered(NTSTATUS expected)
    {
        const std::optional<std::optional<NTSTATUS>> reset =
            AnswerOf<std::optional<NTSTATUS>>([this] { return client_->Reset(); });
        ASSERT_TRUE(reset.has_value()) << "the reset waited for the engine";
        if (reset->has_value()) {
            EXPECT_EQ(**reset, expected);
        }
    }

    // Read when the host starts: a dump of any graph would land here.
    fixtures::TemporaryFolder folder_;
    const fixtures::TemporaryFolderAsTemp temp_{folder_.Path()};
};

// A stale verdict is told from a fresh one by its positions.
_Kalv_QV_Verify_Status StaleDetection()
{
    _Kalv_QV_Verify_Status status = DefaultVerifyStatus();
    status.Status = kVerifyStatusDetected;
    status.KeyphraseStart = 4321;
    status.KeyphraseEnd = 4400;
    status.KpScoreResult = 0.5f;
    return status;
}

// The first chunk pair is held and then detects. The reset made while it is
// held cannot be carried out at once; once the call has returned, the next
// request starts on a fresh stream instead of taking the old stream's verdict.
TEST_P(BusyGraphEndToEndTest, AResetMadeDuringAnEngineCallIsCarriedOutBeforeTheNextRequest)
{
    wake_word::VerifyStep held;
    held.gate = kGate;
    held.status = StaleDetection();
    wake_word::InstanceScript script;
    script.verifySteps = {held};
    wake_word::SetInstanceScript(0, script);
    ASSERT_NO_FATAL_FAILURE(ConfigureAndArm(e2e::OnePhraseConfiguration(e2e::kPhrase)));

    ASSERT_NO_FATAL_FAILURE(ExpectTimeOut(e2e::Capture(0, 0)));
    ASSERT_NO_FATAL_FAILURE(ExpectResetAnswered(STATUS_DEVICE_BUSY));
    ASSERT_EQ(wake_word::Instance(0).resetCount, 0u) << "the engine was reset inside its own call";

    // The held call returns; the old stream, were it left to go on, would
    // end with the held call's detection well within this pause.
    engine_control::OpenGate(kGate);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    VerifyStatusRecord fresh{};
    ASSERT_NO_FATAL_FAILURE(ExpectDetection(&fresh));
    EXPECT_NE(fresh.VerifyStatus.KeyphraseStart, StaleDetection().KeyphraseStart) << "the old stream's verdict";
    EXPECT_EQ(wake_word::Instance(0).resetCount, 1u) << "the engine was not reset before the request";
    // The same capture on a stream reset in the usual way gives the same record.
    ASSERT_NO_FATAL_FAILURE(ExpectResetAnswered(STATUS_SUCCESS));
    VerifyStatusRecord again{};
    ASSERT_NO_FATAL_FAILURE(ExpectDetection(&again));
    EXPECT_EQ(std::memcmp(&fresh, &again, sizeof(fresh)), 0);
}

// A GetParameter carries a pending reset out as soon as it finds the graph
// idle, but never waits for the graph; the reset is carried out once.
TEST_P(BusyGraphEndToEndTest, APendingResetIsCarriedOutOnceAndAlsoByAGetParameter)
{
    wake_word::VerifyStep held;
    held.gate = kGate;
    held.status.Status = kVerifyStatusStreamEnd;
    wake_word::InstanceScript script;
    script.verifySteps = {held};
    wake_word::SetInstanceScript(0, script);
    ASSERT_NO_FATAL_FAILURE(ConfigureAndArm(e2e::OnePhraseConfiguration(e2e::kPhrase)));
    const std::vector<uint8_t> parameter = fixtures::GetParameterRequestBuilder{}.Build();
    const NTSTATUS usualParameter = client_->GetParameter(parameter);

    ASSERT_NO_FATAL_FAILURE(ExpectTimeOut(e2e::Capture(0, 0)));
    ASSERT_NO_FATAL_FAILURE(ExpectResetAnswered(STATUS_DEVICE_BUSY));
    // Still held: the parameter is answered at once and the reset stays pending.
    EXPECT_EQ(AnswerOf<NTSTATUS>([&] { return client_->GetParameter(parameter); }), usualParameter);
    EXPECT_EQ(wake_word::Instance(0).resetCount, 0u);

    // Once the call has returned, a GetParameter finds the graph idle.
    engine_control::OpenGate(kGate);
    const auto bound = std::chrono::steady_clock::now() + kHangBound;
    while (wake_word::Instance(0).resetCount == 0 && std::chrono::steady_clock::now() < bound) {
        ASSERT_EQ(AnswerOf<NTSTATUS>([&] { return client_->GetParameter(parameter); }), usualParameter);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(wake_word::Instance(0).resetCount, 1u) << "no GetParameter carried the reset out";
    ASSERT_NO_FATAL_FAILURE(ExpectDetection());
    EXPECT_EQ(wake_word::Instance(0).resetCount, 1u) << "the reset was carried out twice";
}

// Chunk pair 2 outlasts the request's time-out and pair 3 is held: a reset,
// and then a rebuild, made while pair 2 is in progress wait for it, stop the
// worker before pair 3 and answer within their time-out.
TEST_P(BusyGraphEndToEndTest, AResetAndARebuildStopTheWorkerBeforeItsNextEngineCall)
{
    for (const bool rebuild : {false, true}) {
        SCOPED_TRACE(rebuild ? "rebuild" : "reset");
        engine_control::CloseGate(kGate);
        // Each pair answers undecided, as the detector does for quiet audio.
        wake_word::VerifyStep quick;
        quick.status.Status = kVerifyStatusStreamEnd;
        wake_word::VerifyStep slow = quick;
        slow.delayMs = 2500;
        wake_word::VerifyStep held = quick;
        held.gate = kGate;
        wake_word::InstanceScript script;
        script.verifySteps = {quick, slow, held};
        wake_word::SetDefaultInstanceScript(script);
        // Each round builds a graph of its own; the rebuild's graph is not scripted.
        ASSERT_NO_FATAL_FAILURE(ConfigureAndArm(
            e2e::OnePhraseConfiguration(e2e::kPhrase, e2e::kDefaultVendor, rebuild ? 4 : 5)));
        wake_word::SetDefaultInstanceScript(wake_word::InstanceScript{});
        const uint32_t instance = static_cast<uint32_t>(wake_word::Instances().size() - 1);

        ASSERT_NO_FATAL_FAILURE(ExpectTimeOut(e2e::Capture(0, 0)));
        if (rebuild) {
            const std::vector<uint8_t> changed = e2e::OnePhraseConfiguration(e2e::kPhrase, e2e::kDefaultVendor, 6);
            const std::optional<NTSTATUS> rebuilt = AnswerOf<NTSTATUS>([&] { return client_->Configure(changed); });
            ASSERT_TRUE(rebuilt.has_value()) << "the rebuild waited for the engine's next call";
            ASSERT_EQ(*rebuilt, STATUS_SUCCESS);
            ASSERT_EQ(client_->Arm(), STATUS_SUCCESS);
        } else {
            ASSERT_NO_FATAL_FAILURE(ExpectResetAnswered(STATUS_SUCCESS));
        }
        EXPECT_EQ(engine_control::GateWaiters(kGate), 0u) << "the worker went on into its next engine call";
        EXPECT_EQ(wake_word::Instance(instance).chunks.size(), 2u);

        // Nothing holds the graph any more: a reset goes through, and the
        // loud second is detected.
        engine_control::OpenGate(kGate);
        ASSERT_NO_FATAL_FAILURE(ExpectResetAnswered(STATUS_SUCCESS));
        ASSERT_NO_FATAL_FAILURE(ExpectDetection());
    }
}

// A rebuild answered busy leaves the diagnostics to the graph it kept: the
// kept graph, built without dumps, writes none after a rebuild with dumps was
// refused.
TEST_P(BusyGraphEndToEndTest, ARebuildAnsweredBusyLeavesTheKeptGraphsDiagnostics)
{
    wake_word::VerifyStep held;
    held.gate = kGate;
    wake_word::InstanceScript script;
    script.verifySteps = {held};
    wake_word::SetInstanceScript(0, script);
    const auto configuration = [](uint8_t flags) {
        fixtures::WovFormatDescriptorBuilder descriptor;
        descriptor.micChannels = e2e::kMicChannels;
        descriptor.refChannels = e2e::kRefChannels;
        descriptor.flags = flags;
        return fixtures::StandInConfiguration(descriptor, {e2e::kPhrase});
    };
    ASSERT_NO_FATAL_FAILURE(ConfigureAndArm(configuration(0x00)));

    ASSERT_NO_FATAL_FAILURE(ExpectTimeOut(e2e::Capture(0, 0)));
    const std::vector<uint8_t> withDumps = configuration(0x01);
    EXPECT_EQ(AnswerOf<NTSTATUS>([&] { return client_->Configure(withDumps); }), STATUS_DEVICE_BUSY);

    engine_control::OpenGate(kGate);
    ASSERT_NO_FATAL_FAILURE(ExpectResetAnswered(STATUS_SUCCESS));
    ASSERT_NO_FATAL_FAILURE(ExpectDetection());
    // Releasing the system ends every writer it made: a dump would be on disk.
    client_.reset();
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
        EXPECT_NE(entry.path().extension(), ".wav") << entry.path();
    }
}

// A preprocessing library that takes 1.95 s a chunk: the request after one
// that timed out waits for its leftover task, and then for its verdict, but
// within one time-out in all ("ProcessingTiemout" of 2 s), not one for each.
TEST_P(BusyGraphEndToEndTest, OneTimeOutCoversEveryWaitOfARequest)
{
    preprocessing::ContextScript slow;
    slow.processSpinUs = 1950000;
    preprocessing::SetDefaultContextScript(slow);
    ASSERT_NO_FATAL_FAILURE(ConfigureAndArm(e2e::OnePhraseConfiguration(e2e::kPhrase)));
    ASSERT_NO_FATAL_FAILURE(ExpectTimeOut(e2e::Capture(0, 0)));

    const auto start = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(ExpectTimeOut(e2e::Capture(0, 0)));
    const auto took = std::chrono::steady_clock::now() - start;
    // The waits of one request end by its one deadline; a fresh time-out for
    // the wait on the leftover task and another for the verdict take 3.9 s.
    EXPECT_LT(took, std::chrono::milliseconds(2000 + 500))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Hosts, BusyGraphEndToEndTest, ::testing::Values(Host::Exports, Host::IoControl),
                         [](const ::testing::TestParamInfo<Host>& info) { return std::string(NameOf(info.param)); });


// An engine that is slow but answers is no hung call. A request too long for
// it times out while its worker still has seconds of chunk pairs ahead; a
// Reset or a rebuild sent then stops the worker after the pair in progress
// and goes through, and the next request that the engine can finish in time
// detects.
class SlowEngineEndToEndTest : public ClientEndToEndTest<Host> {
protected:
    void SetUp() override
    {
        ForgetScripts();
        wake_word::InstanceScript script;
        // 8 ms a chunk pair: a second of capture is verified well within the
        // time-out, eight seconds leave more than four seconds of pairs
        // behind it.
        script.verifySpinUs = 8000;
        script.recordChunks = false;
        wake_word::SetDefaultInstanceScript(script);
        StartClient(GetParam());
    }

    void TimeOutWithWorkLeft()
    {
        std::vector<uint8_t> speech;
        for (int second = 0; second < 8; ++second) {
            const std::vector<uint8_t> quiet = e2e::Capture(0, 0);
            speech.insert(speech.end(), quiet.begin(), quiet.end());
        }
        ExpectTimeOut(speech);
    }
};

TEST_P(SlowEngineEndToEndTest, AResetAndARebuildBehindAWorkingEngineGoThrough)
{
    const std::vector<uint8_t> changed = e2e::OnePhraseConfiguration(e2e::kPhrase, e2e::kDefaultVendor, 6);
    ASSERT_EQ(client_->Configure(e2e::OnePhraseConfiguration(e2e::kPhrase)), STATUS_SUCCESS);
    ASSERT_EQ(client_->Arm(), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(ExpectDetection());

    ASSERT_NO_FATAL_FAILURE(TimeOutWithWorkLeft());
    const std::optional<std::optional<NTSTATUS>> reset =
        AnswerOf<std::optional<NTSTATUS>>([this] { return client_->Reset(); });
    ASSERT_TRUE(reset.has_value()) << "the reset waited past its time-out";
    if (reset->has_value()) {
        EXPECT_EQ(**reset, STATUS_SUCCESS) << "a reset behind a working engine was refused as busy";
    }
    ASSERT_NO_FATAL_FAILURE(ExpectDetection());

    ASSERT_NO_FATAL_FAILURE(TimeOutWithWorkLeft());
    const std::optional<NTSTATUS> rebuild = AnswerOf<NTSTATUS>([this, &changed] { return client_->Configure(changed); });
    ASSERT_TRUE(rebuild.has_value()) << "the rebuild waited past its time-out";
    EXPECT_EQ(*rebuild, STATUS_SUCCESS) << "a rebuild behind a working engine was refused as busy";
    ASSERT_EQ(client_->Arm(), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(ExpectDetection());
}

INSTANTIATE_TEST_SUITE_P(Hosts, SlowEngineEndToEndTest, ::testing::Values(Host::Exports, Host::IoControl),
                         [](const ::testing::TestParamInfo<Host>& info) { return std::string(NameOf(info.param)); });

} // namespace
