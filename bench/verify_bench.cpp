// Verify through the exports of the built QuoraneDrv.dll over the stand-in
// engines: 2 s of 3 microphones and 1 reference channel at 16 kHz per
// request.
//
// BM_Verify: trivial engines; x_real_time is audio seconds per wall second.
// BM_VerifyAgainstSerialFloor: engines that spin a set time per call, each
// request followed by the same engine calls made one after another on this
// thread (the serial floor); ratio is the system's time over the floor's, per
// repetition. Below 1 the system gains from running its phrases in parallel;
// what it adds of its own shows as the distance from the ideal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/support/bench_scenario.h"
#include "bench/support/instruction_window.h"
#include "bench/support/serial_floor.h"
#include "bench/support/verify_client.h"
#include "engines/control/preprocessing_control.h"
#include "engines/control/wake_word_control.h"

namespace {

constexpr uint32_t kWakeWordSpinUs = 50;
constexpr uint32_t kPreprocessingSpinUs = 20;

// The stand-ins keep no chunk bytes, so that their own cost stays small and flat.
void ScriptEngines(uint32_t wakeWordSpinUs, uint32_t preprocessingSpinUs)
{
    engine_control::wake_word::Reset();
    engine_control::preprocessing::Reset();
    engine_control::wake_word::InstanceScript instance;
    instance.recordChunks = false;
    instance.verifySpinUs = wakeWordSpinUs;
    engine_control::wake_word::SetDefaultInstanceScript(instance);
    engine_control::preprocessing::ContextScript context;
    context.processSpinUs = preprocessingSpinUs;
    engine_control::preprocessing::SetDefaultContextScript(context);
}

double Seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

void SetRealTimeCounter(benchmark::State& state)
{
    state.counters["x_real_time"] =
        benchmark::Counter(bench::kCaptureSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Verify(benchmark::State& state)
{
    ScriptEngines(0, 0);
    const auto phrases = static_cast<uint32_t>(state.range(0));
    bench::VerifyClient client(phrases);
    if (!client.Ready()) {
        state.SkipWithError(client.Error().c_str());
        return;
    }
    const std::vector<uint8_t> request = bench::VerifyRequest(bench::Capture());
    bench::InstructionWindow window;
    for (auto _ : state) {
        if (client.Verify(request) != STATUS_SUCCESS) {
            state.SkipWithError("Verify failed");
            break;
        }
    }
    window.Close("BM_Verify phrases " + std::to_string(phrases) + " iterations " +
                 std::to_string(state.iterations()));
    SetRealTimeCounter(state);
}
BENCHMARK(BM_Verify)->ArgName("phrases")->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifyAgainstSerialFloor(benchmark::State& state)
{
    ScriptEngines(kWakeWordSpinUs, kPreprocessingSpinUs);
    const auto phrases = static_cast<uint32_t>(state.range(0));
    bench::VerifyClient client(phrases);
    if (!client.Ready()) {
        state.SkipWithError(client.Error().c_str());
        return;
    }
    const std::vector<uint8_t> capture = bench::Capture();
    const std::vector<uint8_t> reference = bench::ReferenceChannel(capture);
    const std::vector<uint8_t> request = bench::VerifyRequest(capture);
    NTSTATUS warmUp = STATUS_SUCCESS;
    bench::SerialFloor floor([&] { warmUp = client.Verify(request); }, capture, reference);
    if (warmUp != STATUS_SUCCESS || !floor.Ready()) {
        state.SkipWithError(warmUp != STATUS_SUCCESS ? "Verify failed" : floor.Error().c_str());
        return;
    }

    double systemSeconds = 0;
    double floorSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const NTSTATUS status = client.Verify(request);
        const auto verified = std::chrono::steady_clock::now();
        floor.Run();
        const auto floored = std::chrono::steady_clock::now();
        if (status != STATUS_SUCCESS) {
            state.SkipWithError("Verify failed");
            break;
        }
        state.SetIterationTime(Seconds(verified - start));
        systemSeconds += Seconds(verified - start);
        floorSeconds += Seconds(floored - verified);
    }
    const double iterations = static_cast<double>(state.iterations());
    // The floor cannot be faster than its spins: if it is, the stand-ins did not spin.
    const bench::EngineCalls& calls = floor.Calls();
    const double spinSeconds =
        1e-6 * (calls.process * kPreprocessingSpinUs + calls.phrases * calls.verifyPerPhrase * kWakeWordSpinUs);
    if (iterations > 0 && floorSeconds / iterations < spinSeconds) {
        state.SkipWithError("the stand-in engines did not spin");
    }
    state.counters["floor_ms"] = iterations > 0 ? floorSeconds * 1000.0 / iterations : 0.0;
    state.counters["ratio"] = floorSeconds > 0 ? systemSeconds / floorSeconds : 0.0;
    state.counters["engine_calls"] =
        static_cast<double>(calls.process + calls.residual + calls.phrases * calls.verifyPerPhrase);
    SetRealTimeCounter(state);
}
BENCHMARK(BM_VerifyAgainstSerialFloor)
    ->ArgName("phrases")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace
