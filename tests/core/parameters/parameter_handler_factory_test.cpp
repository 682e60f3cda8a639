// One handler per context the engine reports; contexts whose id cannot be
// read are skipped, and a library that cannot count its contexts gets none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/parameters/module_parameter_handler.h"
#include "core/parameters/parameter_handler_factory.h"
#include "tests/core/parameters/mock_pp_engine.h"

namespace {

using parameters_test::ContextGuid;
using parameters_test::MockPpEngine;
using ::testing::_;
using ::testing::DoAll;
using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SetArgPointee;

class ParameterHandlerFactoryTest : public ::testing::Test {
protected:
    // Prepares an engine whose context at index 0 has ContextGuid(1), index 1 has ContextGuid(2),
    // and so on. The number is cut to one byte, so ids repeat after 256 contexts. Calling it again
    // replaces the earlier behaviour.
    void ReportContexts(uint32_t count)
    {
        ON_CALL(engine_, GetContextCount(_)).WillByDefault(DoAll(SetArgPointee<0>(count), Return(0)));
        ON_CALL(engine_, GetContextId(_, _)).WillByDefault(Invoke([](uint32_t index, GUID* id) {
            *id = ContextGuid(static_cast<uint8_t>(index + 1));
            return 0;
        }));
    }

    // Lists the ids in the order of the handlers, so a comparison checks the order as well as the
    // content.
    std::vector<GUID> Ids() const
    {
        std::vector<GUID> ids;
        for (const auto& handler : handlers_) {
            ids.push_back(handler->GetModuleId());
        }
        return ids;
    }

    NiceMock<MockPpEngine> engine_;
    ParameterHandlerFactory factory_;
    // Declared after the engine, so the handlers are destroyed before the engine they point to.
    std::vector<std::unique_ptr<ParameterHandler>> handlers_;
};

TEST_F(ParameterHandlerFactoryTest, SkipsAContextWhoseIdCannotBeRead)
{
    ReportContexts(3);
    // GoogleMock prefers the action set last, so this line has to follow ReportContexts. Index 1
    // now fails while the other indexes keep their ids.
    ON_CALL(engine_, GetContextId(1, _)).WillByDefault(Return(7));

    EXPECT_EQ(factory_.CreateHandlers(&engine_, &handlers_), STATUS_SUCCESS);
    // The middle context, ContextGuid(2), is missing and the one after it is still read: one
    // failure does not end the loop.
    EXPECT_EQ(Ids(), (std::vector<GUID>{ContextGuid(1), ContextGuid(3)}));
}

TEST_F(ParameterHandlerFactoryTest, ReplacesTheHandlersTheListHeld)
{
    // The engine never reports ContextGuid(9), so this handler would show up in the result if the
    // list were extended instead of replaced.
    handlers_.push_back(std::make_unique<ModuleParameterHandler>(ContextGuid(9), &engine_));
    ReportContexts(1);

    EXPECT_EQ(factory_.CreateHandlers(&engine_, &handlers_), STATUS_SUCCESS);
    EXPECT_EQ(Ids(), (std::vector<GUID>{ContextGuid(1)}));
}

TEST_F(ParameterHandlerFactoryTest, AnUncountableLibraryGetsNoHandler)
{
    handlers_.push_back(std::make_unique<ModuleParameterHandler>(ContextGuid(9), &engine_));
    EXPECT_CALL(engine_, GetContextCount(_)).WillOnce(Return(kPreProcResultNotSupported));
    EXPECT_CALL(engine_, GetContextId(_, _)).Times(0);

    EXPECT_EQ(factory_.CreateHandlers(&engine_, &handlers_), STATUS_UNSUCCESSFUL);
    // The old handler is gone even though the call failed, so a caller is not left with handlers
    // from an earlier engine.
    EXPECT_TRUE(handlers_.empty());
}

TEST_F(ParameterHandlerFactoryTest, CountsAboveTheSignedRangeMakeNoHandler)
{
    // 0x80000000 is the first count that is negative as a signed 32-bit number. Such counts are
    // treated like zero: success with an empty list.
    for (const uint32_t count : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        ReportContexts(count);
        EXPECT_CALL(engine_, GetContextId(_, _)).Times(0);
        EXPECT_EQ(factory_.CreateHandlers(&engine_, &handlers_), STATUS_SUCCESS) << count;
        EXPECT_TRUE(handlers_.empty()) << count;
    }
}

// A count beyond any real library's is refused before a single id is read:
// counting to it would hold the configuration thread.
TEST_F(ParameterHandlerFactoryTest, AnAbsurdCountIsRefusedWithoutReadingAnId)
{
    for (const uint32_t count : {1025u, 100000u}) {
        ReportContexts(count);
        EXPECT_CALL(engine_, GetContextId(_, _)).Times(0);
        EXPECT_EQ(factory_.CreateHandlers(&engine_, &handlers_), STATUS_UNSUCCESSFUL) << count;
        EXPECT_TRUE(handlers_.empty()) << count;
        ::testing::Mock::VerifyAndClearExpectations(&engine_);
    }
    // 1024 is the largest count accepted and 1025 the first refused. The loop cleared its ban on
    // reading ids, which would otherwise fail the 1024 reads made here. Repeated ids do not reduce
    // the number of handlers.
    ReportContexts(1024);
    EXPECT_EQ(factory_.CreateHandlers(&engine_, &handlers_), STATUS_SUCCESS);
    EXPECT_EQ(handlers_.size(), 1024u);
}

TEST_F(ParameterHandlerFactoryTest, HandlersReachTheirEngine)
{
    ReportContexts(1);
    ASSERT_EQ(factory_.CreateHandlers(&engine_, &handlers_), STATUS_SUCCESS);
    ASSERT_EQ(handlers_.size(), 1u);
    EXPECT_CALL(engine_, GetContext(_, _, _)).WillOnce(Return(0));

    GetParameterRequest request{0, ContextGuid(1), 0};
    // The first four bytes are the size field, low byte first: 4 bytes of room behind it in this
    // 8-byte reply.
    uint8_t reply[8] = {4, 0, 0, 0};
    EXPECT_EQ(handlers_[0]->GetParameter(&request, reinterpret_cast<GetParameterReply*>(reply)), STATUS_SUCCESS);
}

TEST_F(ParameterHandlerFactoryTest, RefusesMissingArguments)
{
    // Each pointer is missing once while the other is valid, so neither check can hide the lack of
    // the other.
    EXPECT_EQ(factory_.CreateHandlers(nullptr, &handlers_), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(factory_.CreateHandlers(&engine_, nullptr), STATUS_INVALID_PARAMETER);
}

} // namespace
