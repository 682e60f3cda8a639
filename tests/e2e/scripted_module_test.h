#pragma once
// A test over the built module whose stand-in engines may be scripted: the
// scripts, records and gates are forgotten before and after each test, so
// the tests after it in the same process get the engines' own answers.
#include <gtest/gtest.h>

#include "engines/control/gates.h"
#include "engines/control/speaker_id_control.h"
#include "engines/control/wake_word_control.h"
#include "tests/e2e/quorane_module.h"

namespace e2e {

class ScriptedModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ForgetScripts();
        ASSERT_TRUE(module_.Loaded()) << module_.Error();
        module_.Initialize();
    }
    void TearDown() override
    {
        if (module_.Loaded()) {
            module_.Cleanup();
        }
        ForgetScripts();
    }

    static void ForgetScripts()
    {
        engine_control::wake_word::Reset();
        engine_control::speaker_id::Reset();
        engine_control::ResetGates();
    }

    QuoraneModule module_;
};

} // namespace e2e
