#pragma once
// The engine folder of the wake-word tests, with the stand-in wake-word
// engine beside the system's module when asked.
#include "tests/fixtures/engine_folder.h"

namespace wake_word_test {

using fixtures::OutputPath;

class EngineFolder : public fixtures::EngineFolder {
public:
    explicit EngineFolder(bool withEngine)
    {
        if (withEngine) {
            AddEngine("WakeWordEngine.dll", "WakeWordEngine.dll");
        }
    }
};

} // namespace wake_word_test
