// The reference path alone, per 10-ms chunk of the bench capture (3
// microphones and 1 reference channel at 16 kHz in 16 bits): the chunk is
// written into the capture ring and the reference buffer takes the reference
// channel out of it into its own ring, watching its level, as it does during
// a Verify.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_scenario.h"
#include "core/buffers/circular_buffer.h"
#include "core/reference/bit_depth_converter.h"
#include "core/reference/reference_buffer.h"
#include "core/reference/signal_level_detector.h"
#include "core/results/i_error_sink.h"
#include "foundation/default_settings_provider.h"
#include "foundation/host_memory.h"

namespace {

// As the system builds its reference path.
constexpr uint32_t kSamplesPerChunk = 160;
constexpr float kSilenceThreshold = 0.001f;
constexpr uint64_t kReferenceRingBytes = 640000;

class CountingErrorSink : public IErrorSink {
public:
    void ReportError(const GUID&, const NTSTATUS&, const std::string&) override { ++errors; }
    int errors = 0;
};

tWAVEFORMATEX Pcm(uint16_t channels, uint16_t bits)
{
    tWAVEFORMATEX format{};
    format.wFormatTag = 1;
    format.nChannels = channels;
    format.nSamplesPerSec = bench::kSamplesPerSecond;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    return format;
}

void BM_ReferencePathPerChunk(benchmark::State& state)
{
    // The library host's allocator, as when a client process loads the system.
    SetAllocationMode(GetAllocationMode(), false);
    const std::vector<uint8_t> capture = bench::Capture();
    CircularBuffer input(capture.size());
    CountingErrorSink errors;
    ReferenceBuffer reference(std::make_unique<CircularBuffer>(kReferenceRingBytes),
                              std::make_unique<SignalLevelDetector>(SignalLevel::Silence, kSilenceThreshold,
                                                                    kDefaultSilenceStability10ms,
                                                                    kDefaultNonSilenceStability10ms),
                              std::make_unique<BitDepthConverter>(), &errors, kSamplesPerChunk);
    const tWAVEFORMATEX formats[4] = {Pcm(bench::kCaptureChannels, 16), Pcm(bench::kReferenceChannels, 16),
                                      Pcm(1, 16), Pcm(bench::kReferenceChannels, 16)};
    reference.Configure(&input, formats);

    uint64_t chunk = 0;
    for (auto _ : state) {
        const uint8_t* data = capture.data() + (chunk % bench::kCaptureChunks) * bench::kCaptureChunkBytes;
        input.Write(data, bench::kCaptureChunkBytes);
        reference.Process();
        ++chunk;
    }
    if (errors.errors != 0) {
        state.SkipWithError("the reference path reported an error");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["reference_bytes"] =
        static_cast<double>(reference.GetBuffer()->GetWritePosition()) / static_cast<double>(chunk);
}
BENCHMARK(BM_ReferencePathPerChunk)->Unit(benchmark::kNanosecond);

} // namespace
