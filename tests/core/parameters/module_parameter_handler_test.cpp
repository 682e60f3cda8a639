// The handler of one preprocessing context: which requests reach the engine,
// what it is handed, and how the library's results become statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/parameters/module_parameter_handler.h"
#include "core/parameters/parameter_fields.h"
#include "core/parameters/parameter_handler_registry.h"
#include "foundation/text_conversion.h"
#include "tests/core/parameters/mock_pp_engine.h"
#include "tests/core/preprocessing/preprocessing_fakes.h"
#include "tests/fixtures/get_parameter_request_builder.h"

namespace {

using parameters_test::ContextGuid;
using parameters_test::MockPpEngine;
using ::testing::_;
using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::Return;

class ModuleParameterHandlerTest : public ::testing::Test {
protected:
    // Calls the handler directly, without a registry, and therefore sets the size field itself as
    // the registry would: the reply's length minus the 4 bytes of the field. The reply must have
    // at least 4 bytes, or the subtraction wraps to a huge size.
    NTSTATUS Ask(const GUID& id, uint32_t parameter, std::vector<uint8_t>* reply)
    {
        fixtures::GetParameterRequestBuilder builder;
        builder.moduleId = id;
        builder.parameterId = parameter;
        request_ = builder.Build();
        SetReplySize(reinterpret_cast<GetParameterReply*>(reply->data()), static_cast<uint32_t>(reply->size() - 4));
        return handler_.GetParameter(reinterpret_cast<const GetParameterRequest*>(request_.data()),
                                     reinterpret_cast<GetParameterReply*>(reply->data()));
    }

    NiceMock<MockPpEngine> engine_;
    // The handler is declared after the engine whose address it takes, so it is built later and
    // destroyed first.
    ModuleParameterHandler handler_{ContextGuid(1), &engine_};
    std::vector<uint8_t> request_;
};

TEST_F(ModuleParameterHandlerTest, HandsTheEngineTheGuidTheDataAreaAndItsRoom)
{
    std::vector<uint8_t> reply(50, 0);
    EXPECT_CALL(engine_, GetContext(_, _, _)).WillOnce(Invoke([&](const GUID* id, void* data, uint32_t* size) {
        EXPECT_EQ(*id, ContextGuid(1));
        EXPECT_EQ(data, reply.data() + 4);
        // Of the 50 reply bytes, 4 belong to the size field, which leaves 46 for data. The engine
        // gets the address directly behind that field.
        EXPECT_EQ(*size, 46u);
        std::memset(data, 0x33, 10);
        *size = 10;
        return 0;
    }));

    EXPECT_EQ(Ask(ContextGuid(1), 0, &reply), STATUS_SUCCESS);
    // The size field now holds the 10 bytes the engine reported in place of the 46 bytes of room
    // it was offered.
    EXPECT_EQ(ReplySize(reinterpret_cast<GetParameterReply*>(reply.data())), 10u);
    EXPECT_EQ(reply[4], 0x33);
}

// One result from the library and the status the handler must turn it into; the name becomes part
// of the test's name.
struct ResultCase {
    const char* name;
    int32_t libraryResult;
    NTSTATUS expected;
};

// Joins the fixture with a parameter, so these cases reuse Ask, the engine and the handler.
class ModuleParameterHandlerResultTest : public ModuleParameterHandlerTest,
                                         public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ModuleParameterHandlerResultTest, MapsTheLibrarysResult)
{
    std::vector<uint8_t> reply(8, 0);
    // The library leaves 123 although the 8-byte reply has room for 4. The handler passes the
    // number on unchanged and does not compare it with the room.
    EXPECT_CALL(engine_, GetContext(_, _, _)).WillOnce(Invoke([](const GUID*, void*, uint32_t* size) {
        *size = 123;
        return GetParam().libraryResult;
    }));

    EXPECT_EQ(Ask(ContextGuid(1), 0, &reply), GetParam().expected);
    // Whatever the answer, the size field keeps what the library left.
    EXPECT_EQ(ReplySize(reinterpret_cast<GetParameterReply*>(reply.data())), 123u);
}

// A buffer that is too small is the one failure with a status of its own, because the caller can
// retry with more room. Other non-zero results, positive or negative, become STATUS_UNSUCCESSFUL.
INSTANTIATE_TEST_SUITE_P(Cases, ModuleParameterHandlerResultTest,
                         ::testing::Values(ResultCase{"Success", 0, STATUS_SUCCESS},
                                           ResultCase{"TooSmall", kPreProcResultBufferTooSmall, STATUS_BUFFER_OVERFLOW},
                                           ResultCase{"EntryAbsent", kPreProcResultNotSupported, STATUS_UNSUCCESSFUL},
                                           ResultCase{"NoContext", 1, STATUS_UNSUCCESSFUL},
                                           ResultCase{"Negative", -3, STATUS_UNSUCCESSFUL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleParameterHandlerTest, RefusesAnUnsupportedParameterWithTheListOfSupportedOnes)
{
    // The capture must exist before the request is made, or the message would be traced without
    // being recorded.
    preprocessing_test::TraceCapture traces(TRACE_LEVEL_VERBOSE, 1);
    std::vector<uint8_t> reply(8, 0);
    EXPECT_CALL(engine_, GetContext(_, _, _)).Times(0);

    // Parameter 1 is refused before the engine is called. The message names 0 as the one supported
    // parameter, so it has to change if another is added.
    EXPECT_EQ(Ask(ContextGuid(1), 1, &reply), STATUS_NOT_SUPPORTED);
    EXPECT_TRUE(traces.Contains("Parameter not supported by parameter handler, supported parameters: 0, module ID: " +
                                WStringToUtf8(GuidToWString(ContextGuid(1))) + "."));
}

// Registered under the GUID it answers for, the handler is the one a
// request for that GUID reaches; a request for another GUID reaches no engine.
TEST_F(ModuleParameterHandlerTest, AnswersForItsContextGuidThroughTheRegistry)
{
    EXPECT_EQ(handler_.GetModuleId(), ContextGuid(1));
    ParameterHandlerRegistry registry;
    ASSERT_EQ(registry.Register(&handler_), STATUS_SUCCESS);
    // One call is allowed. Two requests follow, so the test fails if the one for the other GUID
    // also reaches the engine.
    EXPECT_CALL(engine_, GetContext(_, _, _)).WillOnce(Invoke([](const GUID* id, void*, uint32_t* size) {
        EXPECT_EQ(*id, ContextGuid(1));
        *size = 2;
        return 0;
    }));
    // Unlike Ask, this goes through the registry, which chooses the handler by GUID and fills in
    // the size field itself.
    const auto ask = [&](const GUID& id) {
        fixtures::GetParameterRequestBuilder builder;
        builder.moduleId = id;
        const std::vector<uint8_t> request = builder.Build();
        std::vector<uint8_t> reply(16, 0);
        uint64_t returned = 0;
        return registry.GetParameter(request.data(), request.size(), reply.data(), reply.size(), &returned);
    };
    EXPECT_EQ(ask(ContextGuid(1)), STATUS_SUCCESS);
    EXPECT_EQ(ask(ContextGuid(2)), STATUS_NOT_SUPPORTED);
    registry.Unregister(&handler_);
}

TEST_F(ModuleParameterHandlerTest, RefusesARequestForAnotherGuid)
{
    std::vector<uint8_t> reply(8, 0);
    EXPECT_CALL(engine_, GetContext(_, _, _)).Times(0);
    // The handler compares the GUID itself and does not rely on a registry having chosen it
    // correctly.
    EXPECT_EQ(Ask(ContextGuid(2), 0, &reply), STATUS_NOT_SUPPORTED);
}

} // namespace
