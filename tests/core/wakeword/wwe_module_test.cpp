// The wake-word module over real rings, a fake engine instance and the real
// result tracker: chunk sizes, arming, the chunk pairs the engine receives,
// the end of a stream, and disarm, reset and destruction against its worker.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/buffers/circular_buffer.h"
#include "core/wakeword/verify_result_tracker.h"
#include "core/wakeword/wwe_module.h"
#include "foundation/host_memory.h"
#include "foundation/text_conversion.h"
#include "tests/core/wakeword/fake_wwe_instance.h"
#include "host/trace_session.h"
#include "platform/event_tracing.h"
#include "platform/software_tracing.h"

namespace {

// Packed fields are read by value, never bound to a reference.
template <typename T>
T Value(T value)
{
    return value;
}

using wake_word_test::FakeEngine;
using wake_word_test::FakeWweInstance;
using wake_word_test::RecordingDiagnostics;
using wake_word_test::RecordingSink;
using wake_word_test::StatusOf;

constexpr GUID kPhrase = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};
constexpr GUID kVendor = {0x70FC3A9A, 0xD1BE, 0x43F6, {0x97, 0x2C, 0x62, 0xC9, 0x06, 0x2E, 0x26, 0x07}};

constexpr tWAVEFORMATEX Format(uint32_t rate, uint16_t align)
{
    return tWAVEFORMATEX{WAVE_FORMAT_PCM, static_cast<WORD>(align / 2), rate, rate * align, align, 16, 0};
}

// Bytes whose value tells their stream position, with a salt per stream.
std::vector<uint8_t> Pattern(uint64_t begin, uint64_t size, uint8_t salt)
{
    std::vector<uint8_t> bytes(size);
    for (uint64_t index = 0; index < size; ++index) {
        const uint64_t position = begin + index;
        bytes[index] = static_cast<uint8_t>((position * 7 + position / 251) ^ salt);
    }
    return bytes;
}

// A ring whose reads can be made to fail.
class FailingRing : public ICircularBuffer {
public:
    explicit FailingRing(uint64_t capacity) : ring_(capacity) {}
    int32_t Write(const uint8_t* data, const uint64_t& size) override { return ring_.Write(data, size); }
    uint64_t GetWritePosition() override { return ring_.GetWritePosition(); }
    int32_t CopyOut(const uint64_t& begin, const uint64_t& end, std::unique_ptr<uint8_t[]>& buffer) override
    {
        return ring_.CopyOut(begin, end, buffer);
    }
    int32_t GetPointer(const uint64_t& begin, const uint64_t& end, const uint8_t*& pointer) override
    {
        return fail_.load() ? kFailed : ring_.GetPointer(begin, end, pointer);
    }
    void ResetPosition() override { ring_.ResetPosition(); }
    uint64_t GetCapacity() override { return ring_.GetCapacity(); }
    void Fail(bool fail) { fail_.store(fail); }

private:
    CircularBuffer ring_;
    std::atomic<bool> fail_{false};
};

// Records like RecordingSink; a report of one chosen status throws, as a
// neighbour that fails on the worker's thread would.
class ThrowingSink : public RecordingSink {
public:
    void OnVerifyStatus(const VerifyStatusRecord& record) override
    {
        if (Value(record.VerifyStatus.Status) == throwOn_.load()) {
            throw std::runtime_error("the sink broke");
        }
        RecordingSink::OnVerifyStatus(record);
    }
    void ThrowOn(uint32_t status) { throwOn_.store(status); }

private:
    std::atomic<uint32_t> throwOn_{0}; // 0: never
};

class WweModuleTest : public ::testing::Test {
protected:
    void SetUp() override { SetAllocationMode(GetAllocationMode(), false); }

    void MakeRings(uint64_t primaryCapacity, uint64_t referenceCapacity)
    {
        primaryRing_ = std::make_unique<FailingRing>(primaryCapacity);
        referenceRing_ = std::make_unique<FailingRing>(referenceCapacity);
    }

    void MakeModule()
    {
        module_ = std::make_unique<WweModule>(kPhrase, &sink_,
                                              std::make_unique<VerifyResultTracker>(kPhrase, kVendor, &sink_),
                                              std::make_unique<FakeWweInstance>(engine_), &diagnostics_);
    }

    // A module with 1920-byte primary and 960-byte reference chunks, armed.
    void MakeArmedModule(uint64_t primaryCapacity = 64000, uint64_t referenceCapacity = 32000)
    {
        MakeRings(primaryCapacity, referenceCapacity);
        MakeModule();
        ASSERT_EQ(Configure(), STATUS_SUCCESS);
        ASSERT_TRUE(module_->SetBuffers(referenceRing_.get(), primaryRing_.get()));
        ASSERT_EQ(module_->Arm(), STATUS_SUCCESS);
    }

    NTSTATUS Configure()
    {
        const uint8_t data[2] = {1, 2};
        const uint64_t size = sizeof(data);
        return module_->UpdateConfiguration(primaryFormat_, referenceFormat_, data, size);
    }

    void WritePrimary(uint64_t size)
    {
        const auto bytes = Pattern(primaryRing_->GetWritePosition(), size, 0x00);
        ASSERT_EQ(primaryRing_->Write(bytes.data(), size), 0);
    }
    void WriteReference(uint64_t size)
    {
        const auto bytes = Pattern(referenceRing_->GetWritePosition(), size, 0x5A);
        ASSERT_EQ(referenceRing_->Write(bytes.data(), size), 0);
    }

    // The worker inside the engine's Verify of the stream's first pair, until
    // released, with `pairs` pairs in the rings.
    void HoldTheWorkerInsideTheFirstPair(uint64_t pairs = 1)
    {
        engine_->Hold();
        WritePrimary(1920 * pairs);
        WriteReference(960 * pairs);
        module_->NotifyDataAvailable(false);
        ASSERT_TRUE(engine_->WaitForEntries(1));
    }

    void ExpectPair(size_t index, uint64_t primaryBegin, uint64_t referenceBegin)
    {
        const auto pair = engine_->Pair(index);
        EXPECT_EQ(pair.first, Pattern(primaryBegin, 1920, 0x00)) << "primary of pair " << index;
        EXPECT_EQ(pair.second, Pattern(referenceBegin, 960, 0x5A)) << "reference of pair " << index;
    }

    tWAVEFORMATEX primaryFormat_ = Format(16000, 4);
    tWAVEFORMATEX referenceFormat_ = Format(16000, 2);
    std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
    ThrowingSink sink_;
    RecordingDiagnostics diagnostics_;
    std::unique_ptr<FailingRing> primaryRing_;
    std::unique_ptr<FailingRing> referenceRing_;
    std::unique_ptr<WweModule> module_;
};

struct ChunkCase {
    uint32_t primaryRate;
    uint16_t primaryAlign;
    uint64_t count;
    uint64_t primaryBytes; // 0: refused
    uint64_t referenceBytes;
};

class ChunkSizeTest : public WweModuleTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkSizeTest, ChunkSizesFollowRateAlignmentAndCount)
{
    const ChunkCase item = GetParam();
    primaryFormat_ = Format(item.primaryRate, item.primaryAlign);
    engine_->chunkCount = item.count;
    MakeRings(64000, 32000);
    MakeModule();
    ASSERT_TRUE(module_->SetBuffers(referenceRing_.get(), primaryRing_.get()));
    if (item.primaryBytes == 0) {
        EXPECT_EQ(Configure(), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(module_->Arm(), STATUS_UNSUCCESSFUL);
        return;
    }
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    ASSERT_EQ(module_->Arm(), STATUS_SUCCESS);
    WritePrimary(item.primaryBytes);
    WriteReference(item.referenceBytes);
    module_->NotifyDataAvailable(false);
    ASSERT_TRUE(engine_->WaitForPairs(1));
    EXPECT_EQ(engine_->Pair(0).first.size(), item.primaryBytes);
    EXPECT_EQ(engine_->Pair(0).second.size(), item.referenceBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkSizeTest,
    ::testing::Values(ChunkCase{16000, 4, 3, 1920, 960}, ChunkCase{44100, 2, 1, 882, 320},
                      ChunkCase{16000, 2, 3, 960, 960},
                      ChunkCase{16000, 4, 0, 0, 0},            // no chunk at all
                      ChunkCase{16000, 4, 1ull << 62, 0, 0},    // a vendor's huge count overflows
                      ChunkCase{16000, 4, 101, 0, 0}),          // 64640 bytes: larger than the 64000-byte ring
    [](const ::testing::TestParamInfo<ChunkCase>& info) {
        return std::to_string(info.param.primaryRate) + "Hz_align" + std::to_string(info.param.primaryAlign) + "_count" +
               (info.param.count > 1000 ? std::string("Huge") : std::to_string(info.param.count));
    });

TEST_F(WweModuleTest, RingsSmallerThanAConfiguredChunkAreRefused)
{
    MakeRings(1919, 32000);
    MakeModule();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    EXPECT_FALSE(module_->SetBuffers(referenceRing_.get(), primaryRing_.get()));
    EXPECT_EQ(module_->Arm(), STATUS_UNSUCCESSFUL);
}

TEST_F(WweModuleTest, ArmingAndConfigurationRules)
{
    MakeRings(64000, 32000);
    MakeModule();
    EXPECT_EQ(module_->Arm(), STATUS_UNSUCCESSFUL); // neither configured nor rings
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    EXPECT_EQ(module_->Arm(), STATUS_UNSUCCESSFUL); // no rings yet
    ASSERT_TRUE(module_->SetBuffers(referenceRing_.get(), primaryRing_.get()));
    FailingRing other(64000);
    EXPECT_FALSE(module_->SetBuffers(&other, &other)); // the first rings stay
    EXPECT_FALSE(module_->IsArmed());
    ASSERT_EQ(module_->Arm(), STATUS_SUCCESS);
    EXPECT_TRUE(module_->IsArmed());
    EXPECT_FALSE(module_->SetBuffers(&other, &other));
    EXPECT_EQ(Configure(), STATUS_UNSUCCESSFUL); // refused while armed, still configured
    EXPECT_EQ(engine_->updates, 1u);
    EXPECT_TRUE(module_->IsArmed());
    module_->Disarm();
    EXPECT_FALSE(module_->IsArmed());
    engine_->updateResult = E_FAIL;
    EXPECT_EQ(Configure(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(module_->Arm(), STATUS_UNSUCCESSFUL); // a failed configuration leaves it unconfigured
    EXPECT_EQ(module_->GetModuleId(), kPhrase);
    EXPECT_EQ(module_->GetVendorId(), kVendor);
    EXPECT_EQ(module_->Reset(), STATUS_SUCCESS);
    EXPECT_FALSE(module_->IsArmed());
}

TEST_F(WweModuleTest, ArmingPointsBothStreamsAtTheSameFrame)
{
    MakeRings(64000, 32000);
    MakeModule();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    ASSERT_TRUE(module_->SetBuffers(referenceRing_.get(), primaryRing_.get()));
    WritePrimary(6400);
    WriteReference(3200);
    ASSERT_EQ(module_->Arm(), STATUS_SUCCESS);
    WritePrimary(3000); // a second Arm keeps the positions
    ASSERT_EQ(module_->Arm(), STATUS_SUCCESS);
    WriteReference(1500);
    module_->NotifyDataAvailable(false);
    ASSERT_TRUE(engine_->WaitForPairs(1));
    ExpectPair(0, 6400, 3200);
}

// What the worker has yet to read: from arming on, the pair inside the
// engine included (the engine reads it in place), answered while that call
// still runs; nothing once disarmed.
TEST_F(WweModuleTest, TheRingReadingsFollowTheWorkerWithoutWaitingForItsEngine)
{
    const auto expectReadings = [this](uint64_t primary, uint64_t reference) {
        const std::vector<RingReading> readings = module_->GetRingReadings();
        ASSERT_EQ(readings.size(), 2u);
        EXPECT_EQ(readings[0].ring, primaryRing_.get());
        EXPECT_EQ(readings[0].position, primary);
        EXPECT_EQ(readings[0].frameBytes, 4u);
        EXPECT_EQ(readings[1].ring, referenceRing_.get());
        EXPECT_EQ(readings[1].position, reference);
        EXPECT_EQ(readings[1].frameBytes, 2u);
    };
    MakeRings(64000, 32000);
    MakeModule();
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    ASSERT_TRUE(module_->SetBuffers(referenceRing_.get(), primaryRing_.get()));
    EXPECT_TRUE(module_->GetRingReadings().empty()) << "not armed";
    WritePrimary(6400);
    WriteReference(3200);
    ASSERT_EQ(module_->Arm(), STATUS_SUCCESS);
    expectReadings(6400, 3200);

    HoldTheWorkerInsideTheFirstPair();
    expectReadings(6400, 3200);
    engine_->Release();
    module_->NotifyDataAvailable(true);
    ASSERT_TRUE(sink_.WaitForReports(1));
    expectReadings(6400 + 1920, 3200 + 960);

    module_->Disarm();
    EXPECT_TRUE(module_->GetRingReadings().empty()) << "disarmed";
}

TEST_F(WweModuleTest, ChunkPairsReachTheEngineByteExactAcrossTheWrap)
{
    // Neither capacity is a multiple of its chunk, so pairs wrap in both rings.
    MakeArmedModule(5000, 2500);
    for (int pair = 0; pair < 8; ++pair) {
        WritePrimary(1920);
        WriteReference(960);
        module_->NotifyDataAvailable(pair == 7);
        ASSERT_TRUE(engine_->WaitForPairs(pair + 1)) << pair;
    }
    ASSERT_TRUE(sink_.WaitForReports(1));
    for (int pair = 0; pair < 8; ++pair) {
        ExpectPair(pair, 1920ull * pair, 960ull * pair);
    }
    EXPECT_EQ(engine_->PairCount(), 8u);
    // Every pair went to the dumps, named after the phrase.
    const std::string name = WStringToUtf8(GuidToWString(kPhrase));
    EXPECT_EQ(diagnostics_.Names(), (std::vector<std::string>{name + "_PP", name + "_REF"}));
    EXPECT_EQ(diagnostics_.DumpAt(0).bytes, Pattern(0, 1920 * 8, 0x00));
    EXPECT_EQ(diagnostics_.DumpAt(1).bytes, Pattern(0, 960 * 8, 0x5A));
    EXPECT_EQ(Value(diagnostics_.DumpAt(0).format.nBlockAlign), 4);
}

TEST_F(WweModuleTest, OnlyWholePairsAreVerifiedAndTheRestWaitsForTheNextNotice)
{
    MakeArmedModule();
    WritePrimary(5000);
    WriteReference(1000);
    module_->NotifyDataAvailable(false);
    ASSERT_TRUE(engine_->WaitForPairs(1));
    WriteReference(920);
    module_->NotifyDataAvailable(true);
    ASSERT_TRUE(sink_.WaitForReports(1));
    EXPECT_EQ(engine_->PairCount(), 2u);
    ExpectPair(1, 1920, 960);
}

TEST_F(WweModuleTest, EndOfStreamWithoutAPairOnlyFinalizes)
{
    MakeArmedModule();
    WritePrimary(1000);
    WriteReference(900);
    module_->NotifyDataAvailable(true);
    ASSERT_TRUE(sink_.WaitForReports(1));
    EXPECT_EQ(engine_->PairCount(), 0u);
    ASSERT_EQ(sink_.Reports().size(), 1u);
    EXPECT_EQ(Value(sink_.Reports()[0].VerifyStatus.Status), 5u);
}

// Requests that add less than a pair, or nothing, still end with their own
// report: otherwise their caller waits for its whole time-out.
TEST_F(WweModuleTest, EveryEndNoticeEndsTheStreamAlsoWithoutANewPair)
{
    MakeArmedModule();
    WritePrimary(1920 * 2);
    WriteReference(960 * 2);
    module_->NotifyDataAvailable(true);
    ASSERT_TRUE(sink_.WaitForReports(1));
    module_->NotifyDataAvailable(true); // a request without input
    ASSERT_TRUE(sink_.WaitForReports(2));
    WritePrimary(1000); // a request of less than one pair
    WriteReference(500);
    module_->NotifyDataAvailable(true);
    ASSERT_TRUE(sink_.WaitForReports(3));
    WritePrimary(920 + 1920); // the rest of that pair and one more
    WriteReference(460 + 960);
    module_->NotifyDataAvailable(true);
    ASSERT_TRUE(sink_.WaitForReports(4));
    module_->Disarm();
    EXPECT_EQ(engine_->PairCount(), 4u);
    ExpectPair(3, 1920 * 3, 960 * 3);
    const auto reports = sink_.Reports();
    ASSERT_EQ(reports.size(), 4u);
    for (const VerifyStatusRecord& report : reports) {
        EXPECT_EQ(Value(report.VerifyStatus.Status), 5u);
    }
}

// An end notice is acted on once, after the pairs written before it, however
// often the worker wakes afterwards; a pair written after it waits for a
// notice of its own and is not ended by the old one.
TEST_F(WweModuleTest, AnEndNoticeEndsItsStreamOnceAfterItsPairs)
{
    MakeArmedModule();
    HoldTheWorkerInsideTheFirstPair();
    WritePrimary(1920);
    WriteReference(960);
    module_->NotifyDataAvailable(true); // while the worker is inside Verify
    engine_->Release();
    ASSERT_TRUE(sink_.WaitForReports(1));
    EXPECT_EQ(engine_->PairCount(), 2u);

    module_->NotifyDataAvailable(false);
    module_->NotifyDataAvailable(false);
    WritePrimary(1920);
    WriteReference(960);
    module_->NotifyDataAvailable(false);
    ASSERT_TRUE(engine_->WaitForPairs(3));
    module_->Disarm(); // the round of the third pair is over
    EXPECT_EQ(engine_->PairCount(), 3u);
    EXPECT_EQ(sink_.Reports().size(), 1u);
}

TEST_F(WweModuleTest, StreamOfPairsThenFinalizeWithImmediateReportsAndTimingLines)
{
    engine_->statuses = {StatusOf(5, 0.3f), StatusOf(7, 0.8f, 12, 34), StatusOf(5, 0.6f, 1, 1), StatusOf(5, 0.2f)};
    MakeArmedModule();
    WritePrimary(1920 * 4);
    WriteReference(960 * 4);
    module_->NotifyDataAvailable(true);
    ASSERT_TRUE(sink_.WaitForReports(2));
    ASSERT_EQ(engine_->PairCount(), 4u);
    for (int pair = 0; pair < 4; ++pair) {
        ExpectPair(pair, 1920ull * pair, 960ull * pair);
    }
    const auto reports = sink_.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(Value(reports[0].VerifyStatus.Status), 7u);
    EXPECT_EQ(Value(reports[0].VerifyStatus.KeyphraseStart), 12u);
    EXPECT_EQ(Value(reports[1].VerifyStatus.Status), 5u);
    EXPECT_FLOAT_EQ(Value(reports[1].VerifyStatus.KpScoreResult), 0.8f); // nothing later scored higher
    EXPECT_EQ(Value(reports[1].DetetedVaPhraseId), kPhrase);

    size_t verifyLines = 0;
    size_t detectionLines = 0;
    for (const std::string& line : diagnostics_.PerformanceLines()) {
        verifyLines += line.find(", 1, Verify, 1920, ") != std::string::npos ? 1 : 0;
        detectionLines += line.find(", 7, 12, 34") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(verifyLines, 4u);
    EXPECT_EQ(detectionLines, 1u);
}

TEST_F(WweModuleTest, AFailedDumpWriteDoesNotStopVerification)
{
    diagnostics_.FailWrites(E_FAIL);
    MakeArmedModule();
    WritePrimary(1920 * 2);
    WriteReference(960 * 2);
    module_->NotifyDataAvailable(true);
    ASSERT_TRUE(sink_.WaitForReports(1));
    EXPECT_EQ(engine_->PairCount(), 2u);
}

TEST_F(WweModuleTest, AReadFailureIsReportedOnceAndTheStreamGivenUp)
{
    MakeArmedModule();
    primaryRing_->Fail(true);
    WritePrimary(1920 * 3);
    WriteReference(960 * 3);
    for (int notice = 0; notice < 5; ++notice) {
        module_->NotifyDataAvailable(notice == 4);
    }
    ASSERT_TRUE(sink_.WaitForErrors(1));
    // A disarm and a new arming start a fresh stream, which reads again.
    module_->Disarm();
    primaryRing_->Fail(false);
    ASSERT_EQ(module_->Arm(), STATUS_SUCCESS);
    WritePrimary(1920);
    WriteReference(960);
    module_->NotifyDataAvailable(true);
    ASSERT_TRUE(sink_.WaitForReports(1));
    const auto errors = sink_.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].moduleId, kPhrase);
    EXPECT_EQ(errors[0].status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(errors[0].message.rfind("Failed to read input buffer: 0x", 0), 0u) << errors[0].message;
    EXPECT_NE(errors[0].message.find(", read offset : 0, read data size: 1920. Error code : 2"), std::string::npos)
        << errors[0].message;
    ASSERT_EQ(engine_->PairCount(), 1u);
    ExpectPair(0, 1920 * 3, 960 * 3);
}

enum class Fault { ReadFails, DetectionReportThrows, EndReportThrows };

struct FailureCase {
    const char* name;
    Fault fault;
    const char* message; // how the error text starts
    size_t pairsOfTheFailedArming;
};

void PrintTo(const FailureCase& item, std::ostream* out)
{
    *out << item.name;
}

class FailedStreamTest : public WweModuleTest, public ::testing::WithParamInterface<FailureCase> {};

// A stream that failed on the worker (a ring that cannot be read, a sink
// that throws, while verifying or at the end) answers the end of every
// request of that arming with the failure at once: the worker stays, and so
// no request waits for its time-out. A new arming starts a sound stream.
TEST_P(FailedStreamTest, EveryRequestOfTheArmingIsAnsweredWithTheFailure)
{
    const FailureCase item = GetParam();
    MakeArmedModule();
    switch (item.fault) {
    case Fault::ReadFails:
        primaryRing_->Fail(true);
        break;
    case Fault::DetectionReportThrows:
        engine_->statuses = {StatusOf(7, 0.9f, 1, 2)};
        sink_.ThrowOn(7);
        break;
    case Fault::EndReportThrows:
        sink_.ThrowOn(5);
        break;
    }
    WritePrimary(1920 * 2);
    WriteReference(960 * 2);
    module_->NotifyDataAvailable(false);
    module_->NotifyDataAvailable(true);
    ASSERT_TRUE(sink_.WaitForErrors(1));
    WritePrimary(1920);
    WriteReference(960);
    module_->NotifyDataAvailable(true);
    ASSERT_TRUE(sink_.WaitForErrors(2));
    module_->NotifyDataAvailable(true); // a request without input
    ASSERT_TRUE(sink_.WaitForErrors(3));
    module_->Disarm();
    EXPECT_EQ(engine_->PairCount(), item.pairsOfTheFailedArming);
    const size_t reportsOfTheFailedArming = sink_.Reports().size();

    primaryRing_->Fail(false);
    sink_.ThrowOn(0);
    ASSERT_EQ(module_->Arm(), STATUS_SUCCESS);
    WritePrimary(1920);
    WriteReference(960);
    module_->NotifyDataAvailable(true);
    ASSERT_TRUE(sink_.WaitForReports(reportsOfTheFailedArming + 1));
    module_->Disarm();
    EXPECT_EQ(Value(sink_.Reports().back().VerifyStatus.Status), 5u);
    EXPECT_EQ(engine_->PairCount(), item.pairsOfTheFailedArming + 1);
    const auto errors = sink_.Errors();
    ASSERT_EQ(errors.size(), 3u) << "one answer per request";
    for (const auto& error : errors) {
        EXPECT_EQ(error.moduleId, kPhrase);
        EXPECT_EQ(error.status, STATUS_UNSUCCESSFUL);
        EXPECT_EQ(error.message.rfind(item.message, 0), 0u) << error.message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedStreamTest,
    ::testing::Values(FailureCase{"ReadFails", Fault::ReadFails, "Failed to read input buffer: 0x", 0},
                      // The detection's report throws; the rest of the stream is given up.
                      FailureCase{"DetectionReportThrows", Fault::DetectionReportThrows, "the sink broke", 1},
                      FailureCase{"EndReportThrows", Fault::EndReportThrows, "the sink broke", 2}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(WweModuleTest, DisarmWaitsForTheVerifyInProgressAndStopsTheStream)
{
    engine_->statuses = {StatusOf(7, 0.9f, 1, 2)};
    MakeArmedModule();
    ASSERT_NO_FATAL_FAILURE(HoldTheWorkerInsideTheFirstPair(3));
    auto disarming = std::async(std::launch::async, [this] { module_->Disarm(); });
    EXPECT_EQ(disarming.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    engine_->Release();
    disarming.get();
    // By the time Disarm returned the status had reached the tracker.
    ASSERT_EQ(sink_.Reports().size(), 1u);
    EXPECT_EQ(Value(sink_.Reports()[0].VerifyStatus.Status), 7u);
    module_->NotifyDataAvailable(true);
    module_.reset(); // the worker has seen every notice once it is gone
    EXPECT_EQ(engine_->PairCount(), 1u);
    EXPECT_EQ(sink_.Reports().size(), 1u);
}

// A hold lets the engine call in progress finish and starts no other, so that
// a reset or a rebuild can wait for that one call; the worker goes on with the
// rest after ResumeEngineCalls, and a Reset lifts the hold as well.
TEST_F(WweModuleTest, AHoldStopsTheWorkerAfterTheCallInProgressUntilResumedOrReset)
{
    MakeArmedModule();
    ASSERT_NO_FATAL_FAILURE(HoldTheWorkerInsideTheFirstPair(3));
    module_->HoldEngineCalls();
    EXPECT_FALSE(module_->WaitForEngine(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    engine_->Release();
    ASSERT_TRUE(module_->WaitForEngine(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(engine_->PairCount(), 1u) << "the worker went on into the next pair";

    module_->ResumeEngineCalls();
    module_->NotifyDataAvailable(false);
    ASSERT_TRUE(engine_->WaitForPairs(3));
    ExpectPair(1, 1920, 960);
    ExpectPair(2, 1920 * 2, 960 * 2);

    module_->HoldEngineCalls();
    ASSERT_EQ(module_->Reset(), STATUS_SUCCESS);
    primaryRing_->ResetPosition();
    referenceRing_->ResetPosition();
    WritePrimary(1920);
    WriteReference(960);
    module_->NotifyDataAvailable(false);
    ASSERT_TRUE(engine_->WaitForPairs(4)) << "the reset left the hold on";
    ExpectPair(3, 0, 0);
}

TEST_F(WweModuleTest, ResetDuringVerifyRearmsAtZeroWithNewDumps)
{
    MakeArmedModule();
    engine_->Hold();
    WritePrimary(1920 * 2);
    WriteReference(960 * 2);
    module_->NotifyDataAvailable(false);
    ASSERT_TRUE(engine_->WaitForEntries(1));
    auto resetting = std::async(std::launch::async, [this] { return module_->Reset(); });
    EXPECT_EQ(resetting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    engine_->Release();
    EXPECT_EQ(resetting.get(), STATUS_SUCCESS);
    EXPECT_TRUE(module_->IsArmed());
    EXPECT_EQ(engine_->resets, 1u);
    EXPECT_EQ(engine_->PairCount(), 1u);

    // The pipeline restarts its rings at 0; the module reads from there.
    primaryRing_->ResetPosition();
    referenceRing_->ResetPosition();
    WritePrimary(1920);
    WriteReference(960);
    module_->NotifyDataAvailable(true);
    ASSERT_TRUE(sink_.WaitForReports(1));
    ASSERT_EQ(engine_->PairCount(), 2u);
    ExpectPair(1, 0, 0);
    const std::string name = WStringToUtf8(GuidToWString(kPhrase));
    EXPECT_EQ(diagnostics_.Names(),
              (std::vector<std::string>{name + "_PP", name + "_REF", name + "_PP", name + "_REF"}));
    EXPECT_EQ(engine_->overlaps, 0u);
}

TEST_F(WweModuleTest, AResetDuringAStreamDoesNotFinishItWithTheStaleCount)
{
    MakeArmedModule();
    engine_->Hold();
    WritePrimary(1920 * 2);
    WriteReference(960 * 2);
    module_->NotifyDataAvailable(true); // two pairs, then the end of the stream
    ASSERT_TRUE(engine_->WaitForEntries(1));
    auto resetting = std::async(std::launch::async, [this] { return module_->Reset(); });
    // The reset has disarmed and now waits for the pair in progress.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (module_->IsArmed() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    const bool disarmed = !module_->IsArmed();
    engine_->Release();
    EXPECT_EQ(resetting.get(), STATUS_SUCCESS);
    ASSERT_TRUE(disarmed);
    module_.reset();
    // The wake belonged to the stream before the reset: its remaining pair
    // and its end are not carried into the new arming.
    EXPECT_EQ(engine_->PairCount(), 1u);
    EXPECT_TRUE(sink_.Reports().empty());
}

TEST_F(WweModuleTest, ALargerChunkAfterReconfigurationGetsALargerScratchBuffer)
{
    engine_->chunkCount = 1; // 640- and 320-byte chunks
    MakeArmedModule(2000, 1000);
    // One pair at a time: four at once would overwrite the first before it is read.
    for (int pair = 0; pair < 4; ++pair) {
        WritePrimary(640);
        WriteReference(320);
        module_->NotifyDataAvailable(false); // the fourth pair wraps in both rings
        ASSERT_TRUE(engine_->WaitForPairs(pair + 1)) << pair;
    }
    module_->Disarm();
    engine_->chunkCount = 3; // 1920 and 960 bytes
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    ASSERT_EQ(module_->Arm(), STATUS_SUCCESS); // at 2560 and 1280
    WritePrimary(1920);
    WriteReference(960);
    module_->NotifyDataAvailable(false); // wraps again, three times as long
    ASSERT_TRUE(engine_->WaitForPairs(5));
    ExpectPair(4, 2560, 1280);
}

TEST_F(WweModuleTest, DestructionWaitsForTheVerifyInProgress)
{
    MakeArmedModule();
    engine_->Hold();
    WritePrimary(1920 * 2);
    WriteReference(960 * 2);
    module_->NotifyDataAvailable(true);
    ASSERT_TRUE(engine_->WaitForEntries(1));
    auto destroying = std::async(std::launch::async, [this] { module_.reset(); });
    EXPECT_EQ(destroying.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    engine_->Release();
    destroying.get();
    EXPECT_EQ(engine_->PairCount(), 1u); // no further pair after the destructor's disarm
    EXPECT_TRUE(sink_.Reports().empty());
}

TEST_F(WweModuleTest, LevelChangesReachTheEngineWithoutTheModuleLocks)
{
    MakeArmedModule();
    HoldTheWorkerInsideTheFirstPair();
    module_->OnReferenceSignalLevelChanged(SignalLevel::NonSilence, 480); // while Verify runs
    EXPECT_EQ(engine_->levelNotices, 1u);
    engine_->Release();
}

// Stalls the worker's last trace, as a worker that is slow to end would.
class StallingConsumer : public platform::ITraceConsumer {
public:
    void OnTraceMessage(const platform::TraceRecord& record) override
    {
        if (record.format.find("WweModule::WorkerLoop: %S ended") != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        }
        std::lock_guard<std::mutex> hold(lock_);
        texts_.push_back(record.Text());
        changed_.notify_all();
    }
    bool WaitFor(const std::string& part)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(10), [this, &part] { return SeenLocked(part); });
    }
    bool Seen(const std::string& part)
    {
        std::lock_guard<std::mutex> hold(lock_);
        return SeenLocked(part);
    }

private:
    bool SeenLocked(const std::string& part) const
    {
        for (const std::string& text : texts_) {
            if (text.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
};

TEST_F(WweModuleTest, AWorkerSlowToEndIsTracedAfterOneSecondAndStillAwaited)
{
    GetTraceSession().Start(nullptr, nullptr);
    StallingConsumer consumer;
    const TRACEHANDLE session =
        platform::StartTraceConsumer(kQuoraneTraceControlGuid, TRACE_LEVEL_INFORMATION, TRACE_FLAG_SYSTEM, &consumer);
    MakeRings(64000, 32000);
    MakeModule();
    ASSERT_TRUE(consumer.WaitFor("started")); // the worker waits on its event now
    module_.reset();
    platform::StopTraceConsumer(session);
    GetTraceSession().Stop();
    EXPECT_TRUE(consumer.Seen(" worker has not ended after 1000 ms"));
    EXPECT_TRUE(consumer.Seen("ended"));
}

} // namespace
