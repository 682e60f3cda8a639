#include "tools/verify/initialised_libraries.h"

#include <dlfcn.h>

#include <string>

#include "tools/common/regular_input_file.h"
#include "tools/verify/verify_error.h"

namespace verify_tool {

namespace {

// The names the system loads them by, beside QuoraneDrv.dll.
constexpr const char* kInitialisedLibraries[] = {"KalvoXEQPreprocStreamer.dll", "WakeWordEngine.dll"};

} // namespace

void CheckInitialisedLibraries(const std::filesystem::path& deployFolder)
{
    for (const char* name : kInitialisedLibraries) {
        const std::filesystem::path path = deployFolder / name;
        // RTLD_NOLOAD finds the library only when the system loaded it; it
        // never loads it into the tool. It still opens a name the system has
        // not loaded, and would wait on a FIFO, which the system never loads.
        void* library = tool_common::NoRegularFileKind(path).empty()
                            ? dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)
                            : nullptr;
        if (library == nullptr) {
            throw VerifyError(ExitCode::Host, "the system could not load " + path.string() + " when it initialised");
        }
        dlclose(library);
    }
}

} // namespace verify_tool
