#pragma once
// A folder that plays the system's own folder: it holds a library named
// QuoraneDrv.dll, loaded for the test's lifetime so that the system finds its
// module there, and, when asked, the stand-in wake-word engine beside it.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dll_loading.h"
#include "tests/fixtures/temporary_folder.h"

namespace wake_word_test {

// The built engines: QUORANE_OUTPUT_DIR plus a path below it.
inline std::filesystem::path OutputPath(const std::string& relative)
{
    const char* folder = std::getenv("QUORANE_OUTPUT_DIR");
    return std::filesystem::path(folder != nullptr ? folder : ".") / relative;
}

class EngineFolder {
public:
    explicit EngineFolder(bool withEngine)
    {
        std::filesystem::create_symlink(WAKE_WORD_TEST_SYSTEM_MODULE, folder_.Path() / "QuoraneDrv.dll");
        if (withEngine) {
            std::filesystem::create_symlink(OutputPath("WakeWordEngine.dll"), folder_.Path() / "WakeWordEngine.dll");
        }
        module_ = LoadLibraryW((folder_.Path() / "QuoraneDrv.dll").wstring().c_str());
    }
    ~EngineFolder()
    {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    EngineFolder(const EngineFolder&) = delete;
    EngineFolder& operator=(const EngineFolder&) = delete;

    bool Loaded() const { return module_ != nullptr; }

private:
    fixtures::TemporaryFolder folder_;
    HMODULE module_ = nullptr;
};

} // namespace wake_word_test
