// Random request sequences over the stand-in engines, from fixed seeds: speech
// of random lengths (leftovers below a chunk, requests up to the capture
// ring), stream ends, Resets, the same configuration sent again, rebuilds with
// another format or latency, disarming and arming. After every step each
// chunk pair the wake-word engine got since the last step is checked byte for
// byte against a model of the stream, and so is every status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engines/control/wake_word_control.h"
#include "quorane/verify_status.h"
#include "tests/e2e/capture_stream.h"
#include "tests/e2e/scripted_module_test.h"
#include "tests/fixtures/set_armed_record_builder.h"
#include "tests/fixtures/verify_input_builder.h"

namespace {

namespace wake_word = engine_control::wake_word;
using namespace e2e::sequence;

// Each new stream (after a Reset or a rebuild) starts its samples elsewhere,
// so that audio of an earlier stream shows where it does not belong.
constexpr uint64_t kStreamOffset = 100003;
constexpr uint32_t kRingMs = 10000;

// What the wake-word engine must get in one stream, in capture frames of the
// stream. The preprocessing library gives frame n of its output for capture
// frame n once its latency is dropped; it holds back the last latency of
// output until the stream ends. A stream end fills the leftover up to a chunk
// with silence, and the read position moves by the whole chunk, so the
// capture frames under the silence are skipped. The reference is never
// filled: its frame n is capture frame n. Arming fixes the engine's next pair
// at the frame the preprocessed output has reached.
class StreamModel {
public:
    explicit StreamModel(const StreamFormat& format)
        : chunk_(format.FramesPer10ms()), latency_(format.Frames(format.latencyMs))
    {
    }

    void Restart(uint64_t offset)
    {
        offset_ = offset;
        written_ = 0;
        read_ = 0;
        flushed_ = false;
        silent_.clear();
        next_ = 0;
    }
    // Speech of `frames`; answers whether the library gets at least one chunk.
    bool Write(uint64_t frames)
    {
        written_ += frames;
        if (written_ < read_ + chunk_) {
            return false;
        }
        read_ += (written_ - read_) / chunk_ * chunk_;
        return true;
    }
    void End()
    {
        if (written_ > read_) {
            silent_.emplace_back(written_, read_ + chunk_);
            read_ += chunk_;
        }
        flushed_ = flushed_ || read_ > 0;
    }
    void Arm() { next_ = Output(); }

    uint64_t Output() const
    {
        if (flushed_) {
            return read_;
        }
        return read_ > latency_ ? read_ - latency_ : 0;
    }
    // The frame after the last pair the engine can have had by now.
    uint64_t PairsEnd() const
    {
        const uint64_t end = std::min(Output(), written_);
        return end > next_ ? next_ + (end - next_) / chunk_ * chunk_ : next_;
    }
    uint64_t Next() const { return next_; }
    void Advance() { next_ += chunk_; }
    uint64_t Written() const { return written_; }
    uint64_t Read() const { return read_; }
    uint64_t Chunk() const { return chunk_; }
    uint64_t Offset() const { return offset_; }
    bool Silent(uint64_t frame) const
    {
        return std::any_of(silent_.begin(), silent_.end(),
                           [frame](const auto& range) { return frame >= range.first && frame < range.second; });
    }

private:
    uint64_t chunk_;
    uint64_t latency_;
    uint64_t offset_ = 0;
    uint64_t written_ = 0;
    uint64_t read_ = 0;
    bool flushed_ = false;
    std::vector<std::pair<uint64_t, uint64_t>> silent_;
    uint64_t next_ = 0;
};

const std::vector<StreamFormat>& Formats()
{
    static const std::vector<StreamFormat> formats = {
        {1, 16000, 0},  {2, 16000, 10}, {1, 16000, 20}, {4, 16000, 10},
        {2, 48000, 0},  {4, 48000, 20}, {1, 48000, 10}, {2, 16000, 30},
        {2, 16000, 20, Road::Store}, {1, 48000, 0, Road::Store},
    };
    return formats;
}

bool SameFormat(const StreamFormat& a, const StreamFormat& b)
{
    return a.references == b.references && a.rate == b.rate && a.latencyMs == b.latencyMs && a.road == b.road;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSteps = 150;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kSteps = 150;
#else
constexpr int kSteps = 400;
#endif
#else
constexpr int kSteps = 400;
#endif

class SequenceTest : public e2e::ScriptedModuleTest {
protected:
    NTSTATUS Verify(const std::vector<uint8_t>* speech) { return VerifySpeech(module_, speech); }
    NTSTATUS SetArmed(bool arm)
    {
        fixtures::SetArmedRecordBuilder record;
        record.armFlag = arm ? 1 : 0;
        const std::vector<uint8_t> bytes = record.Build();
        return module_.SetArmed(bytes.data(), bytes.size());
    }
    NTSTATUS Configure(const StreamFormat& format) { return ConfigureStream(module_, format); }

    // The pairs the engine got since the last check are the next frames of
    // the model's stream, and they reach as far as the model says.
    void CheckPairs(const std::string& step)
    {
        const uint64_t expectedPairs = checked_ + (model_.PairsEnd() - model_.Next()) / model_.Chunk();
        wake_word::WaitForVerifyEntries(instance_, expectedPairs, 5000);
        const std::vector<wake_word::InstanceRecord> instances = wake_word::Instances();
        ASSERT_GT(instances.size(), instance_) << step;
        const wake_word::InstanceRecord& record = instances[instance_];
        const uint64_t primaryChannels = record.primaryFormat.nChannels;
        for (; checked_ < record.chunks.size(); ++checked_) {
            const wake_word::ChunkPair& pair = record.chunks[checked_];
            std::vector<uint8_t> primary;
            std::vector<uint8_t> reference;
            for (uint64_t n = model_.Next(); n < model_.Next() + model_.Chunk(); ++n) {
                const uint64_t frame = model_.Offset() + n;
                for (uint64_t channel = 0; channel < primaryChannels; ++channel) {
                    AppendSample(&primary, model_.Silent(n) ? int16_t{0} : CountingMicrophone(frame));
                }
                for (uint32_t channel = 0; channel < format_.references; ++channel) {
                    AppendSample(&reference, CountingReference(frame, channel));
                }
            }
            ASSERT_EQ(pair.primary, primary) << step << ": pair " << checked_ << ", primary of stream frame "
                                             << model_.Next();
            ASSERT_EQ(pair.reference, reference) << step << ": pair " << checked_ << ", reference of stream frame "
                                                 << model_.Next();
            model_.Advance();
        }
        ASSERT_EQ(record.chunks.size(), expectedPairs)
            << step << ": the engine got pairs up to stream frame " << model_.Next() << ", the model "
            << model_.PairsEnd() << " (written " << model_.Written() << ", read " << model_.Read() << ")";
    }

    void Rebuild(const StreamFormat& format, const std::string& step)
    {
        ASSERT_EQ(Configure(format), STATUS_SUCCESS) << step;
        ASSERT_EQ(SetArmed(true), STATUS_SUCCESS) << step;
        format_ = format;
        std::ostringstream text;
        PrintTo(format, &text);
        history_ = text.str() + ":";
        model_ = StreamModel(format);
        model_.Restart(NextOffset());
        armed_ = true;
        instance_ = static_cast<uint32_t>(wake_word::Instances().size() - 1);
        checked_ = 0;
    }
    uint64_t NextOffset() { return offset_ += kStreamOffset; }
    // The steps of the current graph, to tell a failing sequence.
    void Note(const std::string& what) { history_ += " " + what; }

    // Whole frames, mostly short, now and then up to the ring; at least one
    // chunk reaches the library, so that every request gets its verdict.
    uint64_t SpeechFrames(std::mt19937& random)
    {
        const uint64_t chunk = format_.FramesPer10ms();
        const uint32_t kind = random() % 10;
        uint64_t chunks = kind < 2 ? 1 : kind < 7 ? 1 + random() % 60 : kind < 9 ? 61 + random() % 240 : 1000;
        uint64_t frames = chunks * chunk - (kind == 9 ? random() % chunk : 0);
        if (kind > 1 && kind != 9) {
            frames += random() % chunk;
        }
        const uint64_t needed = model_.Read() + chunk - std::min(model_.Read() + chunk, model_.Written());
        return std::min(std::max(frames, needed), format_.Frames(kRingMs));
    }

    // A request of the next `frames` of the stream.
    void Speak(uint64_t frames, const std::string& step)
    {
        const std::vector<uint8_t> speech = Capture(format_, model_.Offset() + model_.Written(), frames);
        const NTSTATUS status = Verify(&speech);
        Note(std::to_string(frames));
        if (!armed_) {
            ASSERT_EQ(status, STATUS_UNSUCCESSFUL) << step << ": speech while disarmed";
            return;
        }
        ASSERT_EQ(status, STATUS_SUCCESS) << step << ": speech of " << frames << " frames";
        ASSERT_TRUE(model_.Write(frames)) << step;
    }
    // A request without input.
    void EndStream(const std::string& step)
    {
        const NTSTATUS status = Verify(nullptr);
        Note("end");
        ASSERT_EQ(status, armed_ ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL) << step << ": stream end";
        if (armed_) {
            model_.End();
        }
    }

    void Step(std::mt19937& random, int index)
    {
        const std::string step = "step " + std::to_string(index);
        const uint32_t action = random() % 100;
        if (action < 2) {
            // Speech that ends inside a frame, or longer than the ring with
            // its leftover: refused, and the stream goes on as before.
            const bool ragged = action == 0;
            const uint64_t frames = ragged ? SpeechFrames(random) : format_.Frames(kRingMs) + 2 * model_.Chunk();
            std::vector<uint8_t> speech = Capture(format_, model_.Offset() + model_.Written(), frames);
            if (ragged) {
                speech.resize(speech.size() - 2);
            }
            const NTSTATUS status = Verify(&speech);
            Note(ragged ? "ragged" : "too-long");
            const NTSTATUS refusal = ragged && armed_ ? STATUS_INVALID_PARAMETER : STATUS_UNSUCCESSFUL;
            ASSERT_EQ(status, refusal) << step << ": speech of " << speech.size() << " bytes";
        } else if (action < 55) {
            const uint64_t frames = SpeechFrames(random);
            ASSERT_NO_FATAL_FAILURE(Speak(frames, step));
            if (!armed_) {
                return;
            }
        } else if (action < 63) {
            ASSERT_NO_FATAL_FAILURE(EndStream(step));
        } else if (action < 71) {
            module_.Reset();
            Note("Reset");
            model_.Restart(NextOffset());
        } else if (action < 76) {
            // An unchanged configuration resets the graph.
            ASSERT_EQ(Configure(format_), STATUS_SUCCESS) << step << ": the same configuration";
            Note("same");
            model_.Restart(NextOffset());
        } else if (action < 82) {
            ASSERT_NO_FATAL_FAILURE(CheckPairs(step + ", before the rebuild"));
            // Another format: the same one would only reset the graph.
            const std::vector<StreamFormat>& formats = Formats();
            StreamFormat format = formats[random() % formats.size()];
            while (SameFormat(format, format_)) {
                format = formats[random() % formats.size()];
            }
            Rebuild(format, step + ": rebuild");
            Note("rebuild");
            return;
        } else if (action < 91) {
            ASSERT_EQ(SetArmed(false), STATUS_SUCCESS) << step << ": disarm";
            armed_ = false;
            Note("disarm");
        } else {
            ASSERT_EQ(SetArmed(true), STATUS_SUCCESS) << step << ": arm";
            if (!armed_) {
                model_.Arm();
            }
            armed_ = true;
            Note("arm");
        }
        CheckPairs(step);
    }

    StreamFormat format_{1, 16000, 0};
    StreamModel model_{format_};
    bool armed_ = false;
    uint32_t instance_ = 0;
    uint64_t checked_ = 0;
    uint64_t offset_ = 0;
    std::string history_;
};

class RandomSequenceTest : public SequenceTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(RandomSequenceTest, EveryStepIsAnsweredAndTheEngineGetsTheStreamByteForByte)
{
    std::mt19937 random(GetParam());
    const std::vector<StreamFormat>& formats = Formats();
    ASSERT_NO_FATAL_FAILURE(Rebuild(formats[random() % formats.size()], "first build"));
    for (int index = 0; index < kSteps; ++index) {
        ASSERT_NO_FATAL_FAILURE(Step(random, index)) << "the steps since the build:" << history_;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomSequenceTest, ::testing::Range(1u, 11u));

class FixedSequenceTest : public SequenceTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(FixedSequenceTest, TheEngineGetsTheStreamByteForByte)
{
    ASSERT_NO_FATAL_FAILURE(Rebuild(GetParam().format, "build"));
    for (size_t index = 0; index < GetParam().requestsMs.size(); ++index) {
        const uint32_t ms = GetParam().requestsMs[index];
        const std::string step = "request " + std::to_string(index);
        if (ms == 0) {
            ASSERT_NO_FATAL_FAILURE(EndStream(step));
        } else {
            ASSERT_NO_FATAL_FAILURE(Speak(GetParam().format.Frames(ms), step));
        }
        ASSERT_NO_FATAL_FAILURE(CheckPairs(step));
    }
}

// The stream ends while the library still holds back part of its latency of
// silence: the flush drops that part as the chunks would have, so the
// preprocessed stream keeps frame for frame with the reference.
INSTANTIATE_TEST_SUITE_P(StreamEndWithinTheLatency, FixedSequenceTest,
                         ::testing::Values(SequenceCase{{1, 16000, 20}, {10, 0, 1000}},
                                           SequenceCase{{4, 48000, 20}, {10, 0, 1000, 0, 10}},
                                           SequenceCase{{2, 16000, 30}, {15, 0, 1000}},
                                           SequenceCase{{2, 16000, 30}, {10, 0, 500}}));

} // namespace
