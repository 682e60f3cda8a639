// The stand-in wake-word engine loaded from the output folder: its exports,
// its variants, its built-in detector, its scripts and its records.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engines/control/gates.h"
#include "engines/control/wake_word_control.h"
#include "engines/wakeword/stand_in_detector_config.h"
#include "platform/dll_loading.h"
#include "quorane/wake_word_engine.h"
#include "tests/fixtures/loaded_library.h"

namespace {

// Packed fields are read by value, never bound to a reference.
template <typename T>
T Value(T value)
{
    return value;
}

namespace control = engine_control::wake_word;

// The GUID that the default engine answers with when no script sets another.
// DefaultEngineExportsAllTenEntryPointsAndTheDefaultVendor compares it whole, so a change to any
// field here must match the engine.
constexpr GUID kDefaultVendor = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};
// Expected from two sources: the second-vendor variant has it built in, while the default engine
// reports it once a script sets vendorId.
constexpr GUID kSecondVendor = {0x5E1C0A7D, 0x2B44, 0x4C8E, {0x9A, 0x31, 0x7F, 0x0D, 0x3C, 0x6B, 0x8E, 0x52}};

// The table serves twice. Its names are looked up as exports, and each name also completes the
// file name of the variant that lacks that export, so a new entry needs a variant library of its
// own.
const char* const kEntryPoints[] = {
    WoVEngine::kGetVendorId,         WoVEngine::kGetApiVersion,
    WoVEngine::kGetBuildVersion,     WoVEngine::kCreateWoVEngineInstance,
    WoVEngine::kReleaseWoVEngineInstance, WoVEngine::kGetChunkSizeIn10Ms,
    WoVEngine::kUpdateConfiguration, WoVEngine::kVerify,
    WoVEngine::kOnReferenceSignalLevelChanged, WoVEngine::kReset,
};

// A logger that keeps each formatted line with the slot it came through.
class RecordingLogger : public OZLLogger::ILogger {
public:
    // Each overload puts its own prefix before the text, so a test can tell from the stored line
    // alone which of the four slots the engine called.
    void Log(const char* function, const uint32_t&, const uint32_t&, const char* format, ...) override
    {
        va_list arguments;
        // The list must start after the last named parameter, and Keep uses it up while
        // formatting, so it is ended right afterwards and not read again.
        va_start(arguments, format);
        Keep(std::string("Log:") + function + ":", format, arguments);
        va_end(arguments);
    }
    void Log(const uint32_t&, const char* format, ...) override
    {
        va_list arguments;
        va_start(arguments, format);
        Keep("ShortLog:", format, arguments);
        va_end(arguments);
    }
    void VLog(const char* function, const uint32_t&, const uint32_t&, const char* format, va_list arguments) override
    {
        // The list belongs to the caller here, so there is no va_start or va_end in this overload.
        Keep(std::string("VLog:") + function + ":", format, arguments);
    }
    void VLog(const uint32_t&, const char* format, va_list arguments) override { Keep("ShortVLog:", format, arguments); }

    // Returns a copy made under the lock, because lines may arrive from a thread other than the
    // test's; the caller can then walk the result without holding anything.
    std::vector<std::pair<std::string, std::thread::id>> Lines()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }

private:
    void Keep(const std::string& slot, const char* format, va_list arguments)
    {
        char text[256];
        // Formatting uses a local buffer and so needs no lock. vsnprintf cuts longer text to 255
        // characters plus the terminator.
        std::vsnprintf(text, sizeof(text), format, arguments);
        std::lock_guard<std::mutex> hold(lock_);
        // Keep runs on the thread that called the logger, so this id tells which thread the engine
        // logged from.
        lines_.emplace_back(slot + text, std::this_thread::get_id());
    }

    std::mutex lock_;
    std::vector<std::pair<std::string, std::thread::id>> lines_;
};

// A configuration with fixed answers. Version 1 and the default timeout of 20 are the values
// RecordsSurviveUnloadAndReload later expects to find in the instance records.
class FixedConfig : public IWoVEngineBaseConfig {
public:
    explicit FixedConfig(OZLLogger::ILogger* logger, uint32_t timeout = 20) : logger_(logger), timeout_(timeout) {}
    uint32_t GetVersion() const override { return 1; }
    OZLLogger::ILogger* GetLogger() const override { return logger_; }
    uint32_t GetSelfTriggerTimeout10ms() const override { return timeout_; }

private:
    // Borrowed, not owned: the logger has to outlive this object and whatever still logs through
    // it.
    OZLLogger::ILogger* logger_;
    uint32_t timeout_;
};

constexpr tWAVEFORMATEX MonoFormat(uint32_t samplesPerSec)
{
    // The derived fields follow from 16-bit mono: two bytes per sample frame, and twice the sample
    // rate in bytes per second. For 16000 that gives 32000 bytes per second.
    return tWAVEFORMATEX{WAVE_FORMAT_PCM, 1, samplesPerSec, samplesPerSec * 2, 2, 16, 0};
}

// 16-bit mono samples, each 10-ms frame of 160 samples either loud or quiet.
std::vector<uint8_t> Frames(const std::vector<bool>& loud)
{
    std::vector<uint8_t> bytes;
    for (bool isLoud : loud) {
        for (int sample = 0; sample < 160; ++sample) {
            // A loud frame swings between 12000 and -12000 from sample to sample, and a quiet one
            // stays at 20. The detector test configures 5000, which lies well between the two.
            const int16_t value = isLoud ? static_cast<int16_t>(sample % 2 == 0 ? 12000 : -12000) : int16_t{20};
            uint8_t raw[2];
            std::memcpy(raw, &value, sizeof(raw));
            // Each sample adds two bytes in the machine's own byte order, so a frame takes 160 * 2
            // = 320 bytes. The detector test cuts its chunks by that size.
            bytes.insert(bytes.end(), raw, raw + 2);
        }
    }
    return bytes;
}

class WakeWordEngineTest : public ::testing::Test {
protected:
    // Scripts and records live outside the engine library and survive its unloading, so without
    // this reset one test would see the scripts, counts and instances of the test before it.
    void SetUp() override { control::Reset(); }

    // Creates one instance of a loaded engine and configures it for 16-kHz mono.
    void* CreateConfigured(const LoadedLibrary& engine, const IWoVEngineBaseConfig& config,
                           const std::vector<uint8_t>& data)
    {
        void* instance = nullptr;
        // The checks here are EXPECT and not ASSERT because gtest's ASSERT macros return without a
        // value, which a function returning a pointer cannot do. The caller owns the instance and
        // has to release it through the engine.
        EXPECT_EQ(engine.Get<WoVEngine::CreateWoVEngineInstanceFunction>(WoVEngine::kCreateWoVEngineInstance)(
                      instance, config),
                  0);
        EXPECT_NE(instance, nullptr);
        const tWAVEFORMATEX format = MonoFormat(16000);
        const uint64_t size = data.size();
        // The same 16-kHz format is given for both format arguments. The data bytes go in as they
        // are: the detector test passes a settings structure, others a few plain bytes or none.
        EXPECT_EQ(engine.Get<WoVEngine::UpdateConfigurationFunction>(WoVEngine::kUpdateConfiguration)(
                      instance, format, format, data.data(), size),
                  0);
        return instance;
    }

    _Kalv_QV_Verify_Status VerifyOnce(const LoadedLibrary& engine, void* instance, const std::vector<uint8_t>& chunk)
    {
        // Starting from the default status lets a caller see whether the engine wrote an answer or
        // left the structure alone.
        _Kalv_QV_Verify_Status status = DefaultVerifyStatus();
        const uint64_t size = chunk.size();
        // The one chunk serves as both the primary and the reference signal; the test that needs
        // to tell them apart calls Verify itself.
        EXPECT_EQ(engine.Get<WoVEngine::VerifyFunction>(WoVEngine::kVerify)(instance, chunk.data(), size, chunk.data(),
                                                                             size, status),
                  0);
        return status;
    }

    RecordingLogger logger_;
    // Declared after logger_ because it keeps that member's address. Members are destroyed in
    // reverse order, so the logger also outlives the configuration.
    FixedConfig config_{&logger_};
};

TEST_F(WakeWordEngineTest, DefaultEngineExportsAllTenEntryPointsAndTheDefaultVendor)
{
    LoadedLibrary engine("WakeWordEngine.dll");
    ASSERT_TRUE(engine.Loaded());
    for (const char* name : kEntryPoints) {
        EXPECT_TRUE(engine.Has(name)) << name;
    }
    EXPECT_EQ(engine.Get<WoVEngine::GetVendorIdFunction>(WoVEngine::kGetVendorId)(), kDefaultVendor);
    uint32_t first = 0;
    // The starting values 0 and 7 differ from the expected 1 and 0, so the checks pass only if the
    // engine writes both outputs.
    uint32_t second = 7;
    engine.Get<WoVEngine::GetApiVersionFunction>(WoVEngine::kGetApiVersion)(first, second);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 0u);
    EXPECT_NE(engine.Get<WoVEngine::GetBuildVersionFunction>(WoVEngine::kGetBuildVersion)(), nullptr);
    // The count shows that the loaded library and the test share one set of records, found under
    // the engine's name without its extension.
    EXPECT_EQ(control::Engine("WakeWordEngine").apiVersionCalls, 1u);
}

TEST_F(WakeWordEngineTest, EachVariantLacksExactlyItsEntryPoint)
{
    for (const char* missing : kEntryPoints) {
        LoadedLibrary engine(std::string("variants/WakeWordEngineWithout") + missing + ".dll");
        ASSERT_TRUE(engine.Loaded()) << missing;
        for (const char* name : kEntryPoints) {
            // strcmp gives 0 just for the missing name, so Has must be false there and true for
            // the other nine. A variant that lost a second export by mistake would fail as well.
            EXPECT_EQ(engine.Has(name), std::strcmp(name, missing) != 0) << missing << " variant, " << name;
        }
    }
}

TEST_F(WakeWordEngineTest, SecondVendorAndScriptedVendorAndChunkSize)
{
    {
        // The inner block ends the variant's use before the default engine is scripted and loaded.
        LoadedLibrary engine("variants/WakeWordEngineSecondVendor.dll");
        ASSERT_TRUE(engine.Loaded());
        EXPECT_EQ(engine.Get<WoVEngine::GetVendorIdFunction>(WoVEngine::kGetVendorId)(), kSecondVendor);
    }
    control::EngineScript script;
    script.vendorId = kSecondVendor;
    // 2^40 does not fit in 32 bits: a chunk size narrowed anywhere on its way would come back as 0
    // instead of this value.
    script.chunkSizeIn10Ms = 1ull << 40;
    control::SetEngineScript("WakeWordEngine", script);
    LoadedLibrary engine("WakeWordEngine.dll");
    EXPECT_EQ(engine.Get<WoVEngine::GetVendorIdFunction>(WoVEngine::kGetVendorId)(), kSecondVendor);
    EXPECT_EQ(engine.Get<WoVEngine::GetChunkSizeIn10MsFunction>(WoVEngine::kGetChunkSizeIn10Ms)(), 1ull << 40);
    EXPECT_EQ(control::Engine("WakeWordEngine").chunkSizeCalls, 1u);
}

TEST_F(WakeWordEngineTest, RecordsSurviveUnloadAndReload)
{
    for (int load = 0; load < 2; ++load) {
        // The library object lives for one pass of the loop, so each pass loads and unloads the
        // engine once. That accounts for the two loads and two unloads expected below.
        LoadedLibrary engine("WakeWordEngine.dll");
        void* instance = CreateConfigured(engine, config_, {1, 2, 3});
        engine.Get<WoVEngine::ReleaseWoVEngineInstanceFunction>(WoVEngine::kReleaseWoVEngineInstance)(instance);
    }
    EXPECT_EQ(control::Engine("WakeWordEngine").loads, 2u);
    EXPECT_EQ(control::Engine("WakeWordEngine").unloads, 2u);
    // Both instances are in one list although they came from separate loads, so the numbering of
    // instances does not start again with a reload.
    const auto instances = control::Instances();
    ASSERT_EQ(instances.size(), 2u);
    for (const auto& record : instances) {
        EXPECT_TRUE(record.created);
        EXPECT_EQ(record.releaseCount, 1u);
        // The bytes are the ones handed to UpdateConfiguration. The extra parentheses keep the
        // commas of the braces from splitting the macro's arguments.
        EXPECT_EQ(record.configuration, (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(record.configVersion, 1u);
        EXPECT_EQ(record.selfTriggerTimeout10ms, 20u);
        EXPECT_TRUE(record.hadLogger);
    }
}

TEST_F(WakeWordEngineTest, DetectorReportsALoudSegmentOfTheConfiguredLength)
{
    LoadedLibrary engine("WakeWordEngine.dll");
    // With these settings a loud run has to last 4 frames to count, and a detection then carries
    // the score 0.75.
    StandInDetectorConfig settings{kStandInDetectorMagic, 5000, 4, 0.75f};
    std::vector<uint8_t> data(sizeof(settings));
    // The engine takes its configuration as raw bytes, so the structure is copied into the vector
    // byte for byte.
    std::memcpy(data.data(), &settings, sizeof(settings));
    void* instance = CreateConfigured(engine, config_, data);

    // Frames 0-2 quiet, 3-4 loud (too short), 5 quiet, 6-9 loud: detected at frame 9.
    const std::vector<bool> loud = {false, false, false, true, true, false, true, true, true, true, false, false};
    const std::vector<uint8_t> stream = Frames(loud);
    // Twelve frames of 320 bytes make 3840 bytes, cut into four chunks of 960. The long loud run
    // starts with chunk 2 (frames 6-8) and is completed by frame 9 in chunk 3, so the detector has
    // to carry its count from one call to the next.
    const size_t chunkBytes = 320 * 3; // three frames per chunk
    std::vector<_Kalv_QV_Verify_Status> answers;
    for (size_t offset = 0; offset < stream.size(); offset += chunkBytes) {
        answers.push_back(VerifyOnce(engine, instance,
                                     std::vector<uint8_t>(stream.begin() + offset, stream.begin() + offset + chunkBytes)));
    }
    ASSERT_EQ(answers.size(), 4u);
    // Chunk 1 holds the two-frame run of frames 3-4 and chunk 2 has three loud frames, both short
    // of four, so these answers report the end of the stream and a lower score.
    for (size_t index : {0u, 1u, 2u}) {
        EXPECT_EQ(Value(answers[index].Status), kVerifyStatusStreamEnd) << index;
        EXPECT_LT(Value(answers[index].KpScoreResult), 0.75f) << index;
    }
    EXPECT_EQ(Value(answers[3].Status), kVerifyStatusDetected);
    // Positions count frames from the start of the stream, not of the chunk. The end is one past
    // the last frame of the run: start 6 plus 4 frames gives 10.
    EXPECT_EQ(Value(answers[3].KeyphraseStart), 6u);
    EXPECT_EQ(Value(answers[3].KeyphraseEnd), 10u);
    EXPECT_FLOAT_EQ(Value(answers[3].KpScoreResult), 0.75f);

    // After a reset the same stream detects at the same frames again.
    EXPECT_EQ(engine.Get<WoVEngine::ResetFunction>(WoVEngine::kReset)(instance), 0);
    // The whole stream now goes in as one chunk. The two quiet frames after the run must not
    // replace the detection with an end-of-stream answer.
    _Kalv_QV_Verify_Status whole = VerifyOnce(engine, instance, stream);
    EXPECT_EQ(Value(whole.Status), kVerifyStatusDetected);
    EXPECT_EQ(Value(whole.KeyphraseStart), 6u);
    EXPECT_EQ(Value(whole.KeyphraseEnd), 10u);
    engine.Get<WoVEngine::ReleaseWoVEngineInstanceFunction>(WoVEngine::kReleaseWoVEngineInstance)(instance);
}

TEST_F(WakeWordEngineTest, ScriptedAnswersAndRecordedChunksAndThreads)
{
    control::InstanceScript script;
    control::VerifyStep detected;
    detected.status.Status = kVerifyStatusDetected;
    detected.status.KeyphraseStart = 3;
    control::VerifyStep failing;
    // With writeStatus off, the engine returns the failure without touching the caller's status
    // structure.
    failing.writeStatus = false;
    failing.result = E_FAIL;
    // Steps are used up in order, one per Verify call: the first call detects and the second
    // fails.
    script.verifySteps = {detected, failing};
    script.resetResult = E_FAIL;
    script.logText = "hello";
    // Index 0 means the first instance created after the reset. The script is in place before that
    // creation because its logText is logged from Create.
    control::SetInstanceScript(0, script);

    LoadedLibrary engine("WakeWordEngine.dll");
    void* instance = CreateConfigured(engine, config_, {});
    // The two signals differ in length and content, so a swap of primary and reference would show
    // in the recorded chunks.
    const std::vector<uint8_t> primary = {1, 2, 3, 4};
    const std::vector<uint8_t> reference = {9, 8};
    auto verify = engine.Get<WoVEngine::VerifyFunction>(WoVEngine::kVerify);
    _Kalv_QV_Verify_Status status = DefaultVerifyStatus();
    // Both Verify calls run on a second thread so that the recorded thread ids can be told from
    // the test's own. The status is shared by reference, and the test thread leaves it alone while
    // the worker runs.
    std::thread worker([&] {
        const uint64_t primarySize = primary.size();
        const uint64_t referenceSize = reference.size();
        EXPECT_EQ(verify(instance, primary.data(), primarySize, reference.data(), referenceSize, status), 0);
        EXPECT_EQ(Value(status.Status), kVerifyStatusDetected);
        // Put back to the default, since the first call left a detection here and the next check
        // has to show that the failing call wrote nothing.
        status = DefaultVerifyStatus();
        EXPECT_EQ(verify(instance, primary.data(), primarySize, reference.data(), referenceSize, status), E_FAIL);
        EXPECT_EQ(Value(status.Status), kVerifyStatusDefault); // left as the caller set it
    });
    // Taken before join, because a joined thread object no longer has an id.
    const std::thread::id workerId = worker.get_id();
    worker.join();
    EXPECT_EQ(engine.Get<WoVEngine::ResetFunction>(WoVEngine::kReset)(instance), E_FAIL);
    const uint64_t position = 480;
    engine.Get<WoVEngine::OnReferenceSignalLevelChangedFunction>(WoVEngine::kOnReferenceSignalLevelChanged)(
        instance, SignalLevel::NonSilence, position);

    const control::InstanceRecord record = control::Instance(0);
    ASSERT_EQ(record.chunks.size(), 2u);
    EXPECT_EQ(record.chunks[0].primary, primary);
    EXPECT_EQ(record.chunks[1].reference, reference);
    ASSERT_EQ(record.levelChanges.size(), 1u);
    EXPECT_EQ(record.levelChanges[0].level, SignalLevel::NonSilence);
    EXPECT_EQ(record.levelChanges[0].position, 480u);
    EXPECT_EQ(record.resetCount, 1u);
    EXPECT_EQ(record.overlaps, 0u);
    std::vector<std::thread::id> verifyThreads;
    // The record lists calls of several kinds in one sequence, so the Verify calls are picked out
    // before their threads are compared.
    for (const auto& call : record.calls) {
        if (call.call == control::Call::Verify) {
            verifyThreads.push_back(call.thread);
        }
    }
    EXPECT_EQ(verifyThreads, (std::vector<std::thread::id>{workerId, workerId}));

    // The text came through each of the four slots, from one thread that is not the creator's.
    const auto lines = logger_.Lines();
    ASSERT_EQ(lines.size(), 4u);
    // Each line is the recorder's prefix followed by the formatted text: the two long slots also
    // carry the function name the engine passed, the two short ones do not.
    EXPECT_EQ(lines[0].first, "Log:WakeWordEngine::Create:hello (Log)");
    EXPECT_EQ(lines[1].first, "ShortLog:hello (short Log)");
    EXPECT_EQ(lines[2].first, "VLog:WakeWordEngine::Create:hello (VLog)");
    EXPECT_EQ(lines[3].first, "ShortVLog:hello (short VLog)");
    EXPECT_NE(lines[0].second, std::this_thread::get_id());
    engine.Get<WoVEngine::ReleaseWoVEngineInstanceFunction>(WoVEngine::kReleaseWoVEngineInstance)(instance);
}

TEST_F(WakeWordEngineTest, CreateFailuresAsScripted)
{
    control::InstanceScript failing;
    // Two different failures are scripted: the first instance returns an error code, the second
    // reports success but hands back no instance.
    failing.createResult = E_NOTIMPL;
    control::SetInstanceScript(0, failing);
    control::InstanceScript withoutHandle;
    withoutHandle.createWithoutHandle = true;
    control::SetInstanceScript(1, withoutHandle);

    LoadedLibrary engine("WakeWordEngine.dll");
    auto create = engine.Get<WoVEngine::CreateWoVEngineInstanceFunction>(WoVEngine::kCreateWoVEngineInstance);
    void* instance = nullptr;
    EXPECT_EQ(create(instance, config_), E_NOTIMPL);
    EXPECT_EQ(instance, nullptr);
    // A return of 0 does not prove that there is an instance; the handle has to be checked as
    // well.
    EXPECT_EQ(create(instance, config_), 0);
    EXPECT_EQ(instance, nullptr);
    // The failed creation still took index 0, which is why the second script was set at index 1.
    // Both attempts leave a record, and neither counts as created.
    EXPECT_FALSE(control::Instance(0).created);
    EXPECT_FALSE(control::Instance(1).created);
}

TEST_F(WakeWordEngineTest, GatedVerifyHoldsUntilOpenedWhileLevelNoticesPass)
{
    control::InstanceScript script;
    control::VerifyStep gated;
    // A step with a gate makes Verify wait inside the engine until the gate of that name is
    // opened.
    gated.gate = "verify";
    script.verifySteps = {gated};
    control::SetInstanceScript(0, script);
    LoadedLibrary engine("WakeWordEngine.dll");
    void* instance = CreateConfigured(engine, config_, {});

    // launch::async forces a thread of its own; a deferred call would not start until get, and the
    // gate would never have a waiter.
    auto verifying = std::async(std::launch::async, [&] { return VerifyOnce(engine, instance, {0, 0}); });
    // Waits until Verify has really reached the gate, so that the level notice below is sure to
    // arrive during the call.
    ASSERT_TRUE(engine_control::WaitForGateWaiters("verify", 1, 10000));
    const uint64_t position = 1;
    EXPECT_EQ(engine.Get<WoVEngine::OnReferenceSignalLevelChangedFunction>(WoVEngine::kOnReferenceSignalLevelChanged)(
                  instance, SignalLevel::Silence, position),
              0);
    // A wait of zero just asks for the state: timeout means that Verify is still held, so the
    // notice returned without waiting for it.
    EXPECT_EQ(verifying.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    engine_control::OpenGate("verify");
    // get also waits for Verify to finish, so the record is read and the instance released after
    // the call has left the engine.
    EXPECT_EQ(Value(verifying.get().Status), kVerifyStatusDefault);
    const control::InstanceRecord record = control::Instance(0);
    EXPECT_EQ(record.concurrentCalls, 1u); // the level notice ran inside Verify
    // The engine counts the two apart: a level notice during Verify is a concurrent call but not
    // an overlap.
    EXPECT_EQ(record.overlaps, 0u);
    engine.Get<WoVEngine::ReleaseWoVEngineInstanceFunction>(WoVEngine::kReleaseWoVEngineInstance)(instance);
}

} // namespace
