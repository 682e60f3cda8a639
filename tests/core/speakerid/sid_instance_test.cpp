// The speaker-identification engine instance over a mock DLL wrapper:
// creation and its failures, the configuration lent to the engine, what each
// call forwards, the failure fill of Identify and the order of release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/speakerid/sid_instance.h"
#include "tests/core/speakerid/speaker_id_fakes.h"
#include "tests/fixtures/wake_word_fakes.h"

namespace {

using speaker_id_test::MockSidEngineDllWrapper;
using ::testing::_;
using ::testing::DoAll;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::ReturnRef;
using ::testing::SetArgReferee;
using ::testing::StrictMock;

// Notes its own destruction, so the release order can be checked.
class NotingLogger : public wake_word_test::LineLogger {
public:
    // The vector is borrowed, so it has to outlive the logger. The fixture keeps it as a member,
    // while the instances that own the loggers are locals of the tests and go first.
    explicit NotingLogger(std::vector<std::string>* events) : events_(events) {}
    ~NotingLogger() override { events_->push_back("logger destroyed"); }

private:
    std::vector<std::string>* events_;
};

// Its address alone matters: a non-null value that nothing else shares, so a mock expectation on
// kHandle proves that the very same handle came back.
int g_engineObject = 0;
void* const kHandle = &g_engineObject;
constexpr GUID kVendor = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};

// The wrapper is a strict mock, so a call without an expectation fails the test. A test that lets
// an instance from Make() go must therefore expect ReleaseEngineInstance(kHandle) before that
// happens.
class SidInstanceTest : public ::testing::Test {
protected:
    // An instance whose engine hands out kHandle; the lent configuration is
    // checked on the way.
    std::unique_ptr<SidInstance> Make()
    {
        auto logger = std::make_unique<NotingLogger>(&events_);
        // Taken before the move below, which leaves the unique_ptr empty. The lambda compares this
        // address with the logger the engine is lent.
        OZLLogger::ILogger* const lent = logger.get();
        EXPECT_CALL(wrapper_, CreateEngineInstance(_, _))
            .WillOnce(Invoke([lent](const ISidEngineBaseConfig& config, void*& instance) {
                // The handle has to arrive as null. Otherwise an engine that answers success
                // without writing it could not be told from one that made an instance.
                EXPECT_EQ(instance, nullptr);
                EXPECT_EQ(config.GetVersion(), 1u);
                EXPECT_EQ(config.GetLogger(), lent);
                instance = kHandle;
                return 0;
            }));
        return std::make_unique<SidInstance>(&wrapper_, std::move(logger));
    }

    std::vector<std::string> events_;
    StrictMock<MockSidEngineDllWrapper> wrapper_;
};

TEST_F(SidInstanceTest, FailedCreationsThrowTheirTextAndReleaseNothing)
{
    struct Case {
        int32_t result;
        const char* text;
    };
    // The first two results are negative as int32_t, with 0x80000000 as the lowest value there is,
    // and give the text with the code. 0 and 1 are not negative and count as success, but the mock
    // writes no handle, so the null check throws instead.
    for (const Case item : {Case{static_cast<int32_t>(0x80004001u), "Could not create sid instance, result: 0x80004001"},
                            Case{static_cast<int32_t>(0x80000000u), "Could not create sid instance, result: 0x80000000"},
                            Case{0, "Sid instance is null."}, Case{1, "Sid instance is null."}}) {
        // The vector is shared by the four cases; without this the second case would find two
        // destructions.
        events_.clear();
        EXPECT_CALL(wrapper_, CreateEngineInstance(_, _)).WillOnce(Return(item.result));
        try {
            SidInstance instance(&wrapper_, std::make_unique<NotingLogger>(&events_));
            // Reached only when the constructor returns normally, which would otherwise let the
            // case pass unnoticed.
            ADD_FAILURE() << "no exception for " << item.text;
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(), item.text);
        }
        // The logger went with the configuration; the strict mock saw no release.
        EXPECT_EQ(events_, std::vector<std::string>{"logger destroyed"});
        ::testing::Mock::VerifyAndClearExpectations(&wrapper_);
    }
}

TEST_F(SidInstanceTest, DestructionReleasesTheHandleOnceBeforeTheLogger)
{
    auto instance = Make();
    // Both callbacks write to the same vector, so its order is the order of events: the engine may
    // still log while it is being released, and the logger must exist until then.
    EXPECT_CALL(wrapper_, ReleaseEngineInstance(kHandle)).WillOnce(Invoke([this](void*) {
        events_.push_back("released");
    }));
    instance.reset();
    EXPECT_EQ(events_, (std::vector<std::string>{"released", "logger destroyed"}));
}

TEST_F(SidInstanceTest, CallsForwardTheHandleAndArgumentsAndAnswerTheEngineStatus)
{
    auto instance = Make();
    const tWAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_CALL(wrapper_, UpdateConfiguration(kHandle, _, data, 4u))
        .WillOnce(Invoke([&format](void*, const tWAVEFORMATEX& given, const uint8_t*, uint64_t) {
            // Comparing addresses shows that the caller's format is passed on by reference and not
            // through a copy.
            EXPECT_EQ(&given, &format);
            return 5;
        }));
    EXPECT_EQ(instance->UpdateConfiguration(format, data, 4), 5);

    // The wrapper's Identify has the handle in front, so the result is argument 5 counted from
    // zero. Status 2 is a success other than 0 and has to come back as it is.
    EXPECT_CALL(wrapper_, Identify(kHandle, data, 4u, 1u, 3u, _))
        .WillOnce(DoAll(SetArgReferee<5>(_Kalv_QV_Speaker_Identify_Status{1, 9, 0.25f}), Return(2)));
    _Kalv_QV_Speaker_Identify_Status speaker{};
    EXPECT_EQ(instance->Identify(data, 4, 1, 3, speaker), 2);
    EXPECT_EQ(speaker.Identified, 1);
    // The braces make a copy of the field. The structure is packed, Id starting at byte 1, and the
    // reference parameters of EXPECT_EQ cannot bind to a packed field.
    EXPECT_EQ(uint32_t{speaker.Id}, 9u);
    EXPECT_EQ(float{speaker.Score}, 0.25f);

    EXPECT_CALL(wrapper_, Reset(kHandle)).WillOnce(Return(static_cast<int32_t>(0x80004005u)));
    EXPECT_EQ(instance->Reset(), static_cast<int32_t>(0x80004005u));

    EXPECT_CALL(wrapper_, GetVendorId()).WillOnce(ReturnRef(kVendor));
    EXPECT_EQ(&instance->GetVendorId(), &kVendor);

    // Set last because the instance is destroyed when the test body ends, and the strict mock
    // would reject the release without it.
    EXPECT_CALL(wrapper_, ReleaseEngineInstance(kHandle));
}

TEST_F(SidInstanceTest, AFailedIdentifyOverwritesWhatTheEngineWrote)
{
    auto instance = Make();
    const uint8_t data[2] = {};
    // The engine writes a plausible speaker and then fails. The caller must see neither the 1, the
    // 3 nor the 0.9, so the fill has to happen after the engine's call.
    EXPECT_CALL(wrapper_, Identify(kHandle, _, _, _, _, _))
        .WillOnce(DoAll(SetArgReferee<5>(_Kalv_QV_Speaker_Identify_Status{1, 3, 0.9f}),
                        Return(static_cast<int32_t>(0x80070057u))));
    _Kalv_QV_Speaker_Identify_Status speaker{};
    EXPECT_EQ(instance->Identify(data, 2, 0, 2, speaker), static_cast<int32_t>(0x80070057u));
    EXPECT_EQ(speaker.Identified, 0);
    EXPECT_EQ(uint32_t{speaker.Id}, 255u);
    EXPECT_EQ(float{speaker.Score}, -FLT_MAX);
    uint32_t bits = 0;
    // Score starts at byte 5, after one byte of Identified and four of Id. Its exact bits are
    // compared: 0xFF7FFFFF has the sign set and the largest finite exponent and mantissa, which is
    // -FLT_MAX.
    std::memcpy(&bits, reinterpret_cast<const uint8_t*>(&speaker) + 5, sizeof(bits));
    EXPECT_EQ(bits, 0xFF7FFFFFu);
    EXPECT_CALL(wrapper_, ReleaseEngineInstance(kHandle));
}

} // namespace
