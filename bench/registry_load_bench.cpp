// Loading a registry editor file with many device interfaces into the
// process's registry: the time should grow with the count, not its square.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "tools/framework_host/registry_file_loader.h"

namespace {

// One interface key with one value per interface, all of one class.
std::vector<uint8_t> InterfacesFile(size_t count)
{
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (size_t i = 0; i < count; ++i) {
        text += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\"
                "{5C2E81A4-93D7-4B1F-A60E-3F71C824D95B}\\##?#ROOT#MEDIA#" +
                std::to_string(i) + "\\#KalvoApp2AudioDspIface\\Device Parameters]\r\n\"N\"=dword:00000001\r\n";
    }
    return std::vector<uint8_t>(text.begin(), text.end());
}

void BM_LoadInterfaces(benchmark::State& state)
{
    const std::vector<uint8_t> file = InterfacesFile(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        platform::ResetRegistry();
        framework_host::RegistryFileLoader loader;
        if (!loader.Load(file)) {
            state.SkipWithError(loader.Error().Text().c_str());
            break;
        }
        benchmark::DoNotOptimize(loader.RegisteredInterfaces().size());
    }
    platform::ResetRegistry();
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadInterfaces)->RangeMultiplier(2)->Range(1000, 16000)->Arg(20000)->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace
