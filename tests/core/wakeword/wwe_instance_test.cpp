// The engine instance over a fake DLL wrapper: creation, its failures, the
// configuration lent to the engine, and the order of release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/wakeword/wwe_instance.h"
#include "tests/fixtures/wake_word_fakes.h"

namespace {

// Packed fields are read by value, never bound to a reference.
template <typename T>
T Value(T value)
{
    // EXPECT_EQ takes its arguments by const reference, and a packed field may not be aligned for
    // that; the copy made here is.
    return value;
}

using ::testing::_;
using ::testing::DoAll;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::SetArgReferee;

// Stands where the loaded DLL would be, so each test decides what the engine answers. Methods that
// return a reference need ReturnRef on an object that outlives the call.
class MockWrapper : public IWoVEngineDllWrapper {
public:
    MOCK_METHOD(const GUID&, GetVendorId, (), (override));
    MOCK_METHOD(void, GetApiVersion, (uint32_t&, uint32_t&), (override));
    MOCK_METHOD(const char*, GetBuildVersion, (), (override));
    MOCK_METHOD(int32_t, CreateWoVEngineInstance, (void*&, const IWoVEngineBaseConfig&), (override));
    MOCK_METHOD(void, ReleaseWoVEngineInstance, (const void*), (const, override));
    MOCK_METHOD(const uint64_t&, GetChunkSizeIn10Ms, (), (override));
    MOCK_METHOD(int32_t, UpdateConfiguration,
                (void*, const tWAVEFORMATEX&, const tWAVEFORMATEX&, const void*, const uint64_t&), (override));
    MOCK_METHOD(int32_t, Verify,
                (void*, const uint8_t*, const uint64_t&, const uint8_t*, const uint64_t&, _Kalv_QV_Verify_Status&),
                (override));
    MOCK_METHOD(int32_t, Reset, (void*), (override));
    MOCK_METHOD(int32_t, OnReferenceSignalLevelChanged, (void*, const SignalLevel&, const uint64_t&), (override));
};

// Notes its own destruction, so the release order can be checked.
class NotingLogger : public wake_word_test::LineLogger {
public:
    // The list must outlive the logger, which writes to it from its destructor.
    explicit NotingLogger(std::vector<std::string>* events) : events_(events) {}
    ~NotingLogger() override { events_->push_back("logger destroyed"); }

private:
    std::vector<std::string>* events_;
};

int g_engineObject = 0;
// The address of a real object gives a handle that is not null and is easy to recognise. The tests
// only compare it and never look behind it.
void* const kHandle = &g_engineObject;

TEST(WweInstanceTest, LendsVersionLoggerAndTimeOutInTensOfMilliseconds)
{
    struct Case {
        uint32_t milliseconds;
        uint32_t tens;
    };
    // Whole division by ten drops the rest: 205 gives 20 and 9 gives 0, so a time-out under 10
    // milliseconds reaches the engine as zero.
    for (const Case& item : {Case{200, 20}, Case{9, 0}, Case{205, 20}, Case{0, 0}}) {
        MockWrapper wrapper;
        uint32_t version = 0;
        // Starts at a value no case expects, so a 0 can only have come from the configuration.
        uint32_t timeout = 99;
        OZLLogger::ILogger* lent = nullptr;
        auto logger = std::make_unique<wake_word_test::LineLogger>();
        // Ownership moves into the instance below, so the plain pointer is kept to show that the
        // engine is lent this same logger.
        OZLLogger::ILogger* given = logger.get();
        EXPECT_CALL(wrapper, CreateWoVEngineInstance(_, _))
            .WillOnce(Invoke([&](void*& instance, const IWoVEngineBaseConfig& config) {
                // The handle has to arrive as null, since the instance later tells from it whether
                // the engine created anything.
                EXPECT_EQ(instance, nullptr);
                version = config.GetVersion();
                timeout = config.GetSelfTriggerTimeout10ms();
                lent = config.GetLogger();
                instance = kHandle;
                return 0;
            }));
        // Met by the instance's destructor at the end of each round. The wrapper is declared
        // first, so it is still there to take the call.
        EXPECT_CALL(wrapper, ReleaseWoVEngineInstance(kHandle)).Times(1);
        WweInstance instance(&wrapper, std::move(logger), item.milliseconds);
        EXPECT_EQ(version, 1u);
        EXPECT_EQ(timeout, item.tens) << item.milliseconds;
        EXPECT_EQ(lent, given);
    }
}

TEST(WweInstanceTest, CreationFailuresThrowTheirTextsAndReleaseNothing)
{
    struct Case {
        int32_t result;
        bool handle;
        const char* text;
    };
    // The result is judged before the handle. A negative result throws its hexadecimal text even
    // if a handle was given, as in the second case; 0 and 1 both pass as success and then fail on
    // the null handle.
    const Case cases[] = {
        {static_cast<int32_t>(0x80004001u), false, "Could not create wwe instance, result: 0x80004001"},
        {static_cast<int32_t>(0xC0000001u), true, "Could not create wwe instance, result: 0xc0000001"},
        {0, false, "Wwe instance is null."},
        {1, false, "Wwe instance is null."},
    };
    for (const Case& item : cases) {
        std::vector<std::string> events;
        MockWrapper wrapper;
        EXPECT_CALL(wrapper, CreateWoVEngineInstance(_, _))
            .WillOnce(DoAll(SetArgReferee<0>(item.handle ? kHandle : nullptr), Return(item.result)));
        // Holds even for the case that hands over a handle together with a failing result.
        EXPECT_CALL(wrapper, ReleaseWoVEngineInstance(_)).Times(0);
        try {
            WweInstance instance(&wrapper, std::make_unique<NotingLogger>(&events), 200);
            ADD_FAILURE() << "no exception for " << item.text;
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(), item.text);
        }
        // A constructor that throws never runs its own destructor, yet the logger it was given
        // must still be destroyed, and exactly once.
        EXPECT_EQ(events, std::vector<std::string>{"logger destroyed"});
    }
}

// Gives each test an instance that was created successfully, and checks on the way out that the
// engine is released before its logger is destroyed. The engine was lent that logger, so the
// opposite order would leave it with a dangling pointer during release.
class CreatedInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EXPECT_CALL(wrapper_, CreateWoVEngineInstance(_, _)).WillOnce(DoAll(SetArgReferee<0>(kHandle), Return(0)));
        instance_ = std::make_unique<WweInstance>(&wrapper_, std::make_unique<NotingLogger>(&events_), 200);
    }
    void TearDown() override
    {
        // The release is noted in the same list the logger's destructor writes to, which is what
        // makes the order visible.
        EXPECT_CALL(wrapper_, ReleaseWoVEngineInstance(kHandle)).WillOnce(Invoke([this](const void*) {
            events_.push_back("released");
        }));
        instance_.reset();
        EXPECT_EQ(events_, (std::vector<std::string>{"released", "logger destroyed"}));
    }

    // Declared first so that it is destroyed last, as both the logger and the release callback
    // write to it.
    std::vector<std::string> events_;
    MockWrapper wrapper_;
    std::unique_ptr<WweInstance> instance_;
};

TEST_F(CreatedInstanceTest, ForwardsWithTheHandleAndDllWideValuesWithout)
{
    const GUID vendor = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    const uint64_t count = 3;
    EXPECT_CALL(wrapper_, GetVendorId()).WillOnce(::testing::ReturnRef(vendor));
    EXPECT_CALL(wrapper_, GetChunkSizeIn10Ms()).WillOnce(::testing::ReturnRef(count));
    EXPECT_EQ(instance_->GetVendorId(), vendor);
    EXPECT_EQ(instance_->GetChunkSizeIn10Ms(), 3u);

    // 16-bit mono makes 2 bytes a frame and 32000 a second; stereo makes 4 and 64000. The
    // differing block sizes would show if the two formats were swapped on the way.
    const tWAVEFORMATEX primary{1, 1, 16000, 32000, 2, 16, 0};
    const tWAVEFORMATEX reference{1, 2, 16000, 64000, 4, 16, 0};
    const uint8_t data[3] = {7, 8, 9};
    EXPECT_CALL(wrapper_, UpdateConfiguration(kHandle, _, _, data, 3u))
        .WillOnce(Invoke([&](void*, const tWAVEFORMATEX& p, const tWAVEFORMATEX& r, const void*, const uint64_t&) {
            EXPECT_EQ(Value(p.nBlockAlign), 2);
            EXPECT_EQ(Value(r.nBlockAlign), 4);
            // A negative result comes back to the caller unchanged rather than as an exception,
            // and so does the -5 below.
            return static_cast<int32_t>(0x80000005u);
        }));
    const uint64_t size = 3;
    EXPECT_EQ(instance_->UpdateConfiguration(primary, reference, data, size), static_cast<int32_t>(0x80000005u));

    EXPECT_CALL(wrapper_, OnReferenceSignalLevelChanged(kHandle, SignalLevel::NonSilence, 77u)).WillOnce(Return(-5));
    const uint64_t position = 77;
    EXPECT_EQ(instance_->OnReferenceSignalLevelChanged(SignalLevel::NonSilence, position), -5);
    // Reset returns nothing through the instance, so the failure must end there without an
    // exception.
    EXPECT_CALL(wrapper_, Reset(kHandle)).WillOnce(Return(E_FAIL)); // only traced
    instance_->Reset();
}

TEST_F(CreatedInstanceTest, VerifyPresetsTheDefaultHeadAndDropsWhatAFailingEngineWrote)
{
    const uint8_t primary[4] = {};
    const uint8_t reference[2] = {};
    // The two sizes differ, so a mix-up of primary and reference would not match. The two actions
    // run in order, one for each call to Verify.
    EXPECT_CALL(wrapper_, Verify(kHandle, primary, 4u, reference, 2u, _))
        .WillOnce(Invoke([](void*, const uint8_t*, const uint64_t&, const uint8_t*, const uint64_t&,
                            _Kalv_QV_Verify_Status& status) {
            _Kalv_QV_Verify_Status preset = DefaultVerifyStatus();
            // The engine gets a head that is already filled in, so a field it leaves alone keeps
            // its default.
            EXPECT_EQ(std::memcmp(&status, &preset, sizeof(preset)), 0);
            status.Status = 7;
            status.KeyphraseEnd = 12;
            return 0;
        }))
        .WillOnce(Invoke([](void*, const uint8_t*, const uint64_t&, const uint8_t*, const uint64_t&,
                            _Kalv_QV_Verify_Status& status) {
            // Writes before failing, to show that a half-written head does not get through.
            status.Status = 7;
            return static_cast<int32_t>(0x80004005u);
        }));
    const uint64_t primarySize = 4;
    const uint64_t referenceSize = 2;
    const _Kalv_QV_Verify_Status first = instance_->Verify(primary, primarySize, reference, referenceSize);
    EXPECT_EQ(Value(first.Status), 7u);
    EXPECT_EQ(Value(first.KeyphraseEnd), 12u);
    // Verify has no separate result code, so after a failure the caller sees the plain default
    // head, without the 7 written above.
    const _Kalv_QV_Verify_Status failed = instance_->Verify(primary, primarySize, reference, referenceSize);
    const _Kalv_QV_Verify_Status preset = DefaultVerifyStatus();
    EXPECT_EQ(std::memcmp(&failed, &preset, sizeof(preset)), 0);
}

} // namespace
