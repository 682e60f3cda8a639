// The library's log messages: the level prefix, the trace flag that lets them
// out whatever the level, and the failure text for messages that do not fit.
#include <gtest/gtest.h>

#include <string>

#include "core/preprocessing/pre_proc_log_callbacks.h"
#include "tests/core/preprocessing/preprocessing_fakes.h"

namespace {

using preprocessing_test::TraceCapture;

// Checks the callback that turns the library's printf-style messages into traces, and the bounded
// formatter FormatIntoBuffer. The callback puts the level in a prefix, and the trace flag alone
// decides whether a message goes out: here the capture level is 0 and levels 3 and 9 both arrive.
TEST(PreProcLogCallbacks, GoOutUnderTheLibraryFlagWhateverTheLevel)
{
    TraceCapture traces(0, TRACE_FLAG_PREPROC_LOG);
    PreProcLogCallback(nullptr, 3, "library says hello");
    PreProcLogCallback(nullptr, 9, "value %d of %s", 42, "answer");
    const auto texts = traces.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "[TuqLoggerLogLevel 3] library says hello");
    EXPECT_EQ(texts[1], "[TuqLoggerLogLevel 9] value 42 of answer");
}

TEST(PreProcLogCallbacks, StayQuietWithoutTheLibraryFlag)
{
    // Even the verbose level lets nothing through when the enabled flag is a different one.
    TraceCapture traces(TRACE_LEVEL_VERBOSE, TRACE_FLAG_SYSTEM);
    PreProcLogCallback(nullptr, 2, "not shown");
    EXPECT_EQ(traces.Consumer().Count(), 0u);
}

TEST(PreProcLogCallbacks, AMessageThatDoesNotFitIsReplacedByTheFailureText)
{
    TraceCapture traces(0, TRACE_FLAG_PREPROC_LOG);
    const std::string longText(3000, 'x');
    PreProcLogCallback(nullptr, 4, "%s and more", longText.c_str());
    PreProcLogCallback(nullptr, 4, "short again");
    const auto texts = traces.Texts();
    ASSERT_EQ(texts.size(), 2u);
    // The failure text carries the raw format without the level prefix or the expanded arguments.
    // 0x8007007a is the HRESULT form of Windows error 122, insufficient buffer.
    EXPECT_EQ(texts[0], "Could not format msg, result: 0x8007007a. Unformatted msg: %s and more");
    // A message that failed must not affect the next one.
    EXPECT_EQ(texts[1], "[TuqLoggerLogLevel 4] short again");
}

TEST(PreProcLogCallbacks, ANullFormatIsShownNotFollowed)
{
    TraceCapture traces(0, TRACE_FLAG_PREPROC_LOG);
    PreProcLogCallback(nullptr, 1, nullptr);
    const auto texts = traces.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "[TuqLoggerLogLevel 1] (null)");
}

TEST(FormatIntoBuffer, FormatsWithinTheCapacityOrWritesTheFailureText)
{
    // The string's size is the capacity, terminator included, and formatting does not shrink it,
    // hence the comparisons through c_str().
    std::string buffer(16, '\0');
    EXPECT_EQ(FormatIntoBuffer(buffer, "%d-%s", 7, "ok"), 0);
    EXPECT_STREQ(buffer.c_str(), "7-ok");
    char fixed[8];
    EXPECT_EQ(FormatIntoBuffer(fixed, sizeof(fixed), "%d", 42), 0);
    EXPECT_STREQ(fixed, "42");

    EXPECT_EQ(FormatIntoBuffer(buffer, "%s", "far too long for sixteen"), STRSAFE_E_INSUFFICIENT_BUFFER);
    // Sixteen places hold fifteen characters and the terminator.
    EXPECT_STREQ(buffer.c_str(), "Could not forma"); // the failure text, cut at the capacity

    std::string empty;
    // An empty string offers no room even for a terminator, so the call is refused as an invalid
    // parameter.
    EXPECT_EQ(FormatIntoBuffer(empty, "x"), STRSAFE_E_INVALID_PARAMETER);
}

} // namespace
