// The registry over handlers that record what they are asked: the checks of
// the caller's buffers, the size field on the way in and out, the bytes
// returned, and registration by GUID.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <vector>

#include "core/parameters/parameter_fields.h"
#include "core/parameters/parameter_handler_registry.h"
#include "tests/core/parameters/mock_pp_engine.h"
#include "tests/fixtures/get_parameter_request_builder.h"

namespace {

using parameters_test::ContextGuid;
using ::testing::_;
using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::ReturnRef;

// Stands in for a parameter handler. Its GUID is returned by reference from a member, because
// GoogleMock has no default for a reference and the registry needs the GUID when the handler is
// registered.
class MockHandler : public IParameterHandler {
public:
    explicit MockHandler(const GUID& id) : id_(id)
    {
        ON_CALL(*this, GetModuleId()).WillByDefault(ReturnRef(id_));
    }
    MOCK_METHOD(const GUID&, GetModuleId, (), (override));
    MOCK_METHOD(NTSTATUS, GetParameter, (const GetParameterRequest*, GetParameterReply*), (override));

private:
    GUID id_;
};

// Fills the data area with count bytes of value and reports count.
auto Writes(uint32_t count, uint8_t value, uint32_t* seenCapacity = nullptr)
{
    // The values are copied into the returned function, which runs long after Writes has returned.
    // The variable behind seenCapacity must still exist at that time.
    return [=](const GetParameterRequest*, GetParameterReply* reply) {
        // The room has to be read first, since the same field is overwritten with the result
        // below.
        if (seenCapacity != nullptr) {
            *seenCapacity = ReplySize(reply);
        }
        // Nothing compares count with the room here, so a test must choose a count that fits its
        // reply.
        std::memset(ReplyData(reply), value, count);
        SetReplySize(reply, count);
        return STATUS_SUCCESS;
    };
}

class RegistryTest : public ::testing::Test {
protected:
    // Builds the bytes of a request; the unread value fills the first field, which the registry is
    // expected to ignore.
    std::vector<uint8_t> Request(const GUID& id, uint32_t parameter = 0, uint32_t unread = 0)
    {
        fixtures::GetParameterRequestBuilder builder;
        builder.moduleId = id;
        builder.parameterId = parameter;
        builder.unread = unread;
        return builder.Build();
    }

    // Passes both buffers with their true sizes. Tests that need a false size or a shifted address
    // call the registry directly.
    NTSTATUS Ask(const std::vector<uint8_t>& request, std::vector<uint8_t>* reply)
    {
        return registry_.GetParameter(request.data(), request.size(), reply->data(), reply->size(), &returned_);
    }

    ParameterHandlerRegistry registry_;
    // Starts at 99 so that an expected 0 proves the registry wrote it.
    uint64_t returned_ = 99;
};

// Describes one call with a flaw: a null flag replaces the pointer, and the sizes are passed on as
// given, whatever the real buffer holds.
struct BufferCase {
    const char* name;
    bool requestNull;
    uint64_t requestSize;
    bool replyNull;
    uint64_t replySize;
};

class RegistryBufferTest : public RegistryTest, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(RegistryBufferTest, RefusesBuffersTooShortWithoutTouchingTheReply)
{
    const BufferCase& test = GetParam();
    NiceMock<MockHandler> handler(ContextGuid(1));
    ASSERT_EQ(registry_.Register(&handler), STATUS_SUCCESS);
    EXPECT_CALL(handler, GetParameter(_, _)).Times(0);

    const std::vector<uint8_t> request = Request(ContextGuid(1));
    // The fill value makes a single changed byte visible, including a size field written too
    // early.
    std::vector<uint8_t> reply(64, 0xAA);
    const NTSTATUS status =
        registry_.GetParameter(test.requestNull ? nullptr : request.data(), test.requestSize,
                               test.replyNull ? nullptr : reply.data(), test.replySize, &returned_);

    EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(returned_, 0u);
    EXPECT_EQ(reply, std::vector<uint8_t>(64, 0xAA));
}

// Each case breaks one condition and keeps the others valid. A request needs 24 bytes and a reply
// 4, so 23 and 3 are the largest sizes that must be refused.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryBufferTest,
                         ::testing::Values(BufferCase{"RequestOf23Bytes", false, 23, false, 64},
                                           BufferCase{"NullRequest", true, 24, false, 64},
                                           BufferCase{"ReplyOf3Bytes", false, 24, false, 3},
                                           BufferCase{"NullReply", false, 24, true, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, AnswersNotSupportedForAGuidWithoutHandler)
{
    NiceMock<MockHandler> handler(ContextGuid(1));
    ASSERT_EQ(registry_.Register(&handler), STATUS_SUCCESS);
    // A handler is registered, but for another GUID, so this tells a failed lookup apart from an
    // empty registry.
    EXPECT_CALL(handler, GetParameter(_, _)).Times(0);
    std::vector<uint8_t> reply(20, 0xAA);

    EXPECT_EQ(Ask(Request(ContextGuid(2)), &reply), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(returned_, 0u);
}

TEST_F(RegistryTest, SizeFieldGoesInAsTheDataRoomAndComesBackAsTheBytesWritten)
{
    NiceMock<MockHandler> handler(ContextGuid(1));
    ASSERT_EQ(registry_.Register(&handler), STATUS_SUCCESS);
    uint32_t capacity = 0;
    EXPECT_CALL(handler, GetParameter(_, _)).WillOnce(Invoke(Writes(40, 0x5C, &capacity)));
    std::vector<uint8_t> reply(104, 0);

    EXPECT_EQ(Ask(Request(ContextGuid(1)), &reply), STATUS_SUCCESS);

    // Of 104 bytes, 4 are the size field, so the handler is offered 100. It writes 40, and the
    // caller is told 44, because the bytes returned include the field.
    EXPECT_EQ(capacity, 100u);
    EXPECT_EQ(returned_, 44u);
    EXPECT_EQ(ReplySize(reinterpret_cast<GetParameterReply*>(reply.data())), 40u);
    EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 4, reply.begin() + 44), std::vector<uint8_t>(40, 0x5C));
}

TEST_F(RegistryTest, AFourByteReplyOffersNoRoom)
{
    NiceMock<MockHandler> handler(ContextGuid(1));
    ASSERT_EQ(registry_.Register(&handler), STATUS_SUCCESS);
    // The start value differs from the expected 0, so the check fails if the handler is never
    // reached.
    uint32_t capacity = 99;
    EXPECT_CALL(handler, GetParameter(_, _)).WillOnce(Invoke(Writes(0, 0, &capacity)));
    std::vector<uint8_t> reply(4, 0xAA);

    EXPECT_EQ(Ask(Request(ContextGuid(1)), &reply), STATUS_SUCCESS);
    EXPECT_EQ(capacity, 0u);
    // Four bytes is the smallest reply accepted, and the size field alone already counts as 4
    // bytes returned.
    EXPECT_EQ(returned_, 4u);
}

TEST_F(RegistryTest, AHugeReplyOffersTheLargestSizeTheFieldHolds)
{
    NiceMock<MockHandler> handler(ContextGuid(1));
    ASSERT_EQ(registry_.Register(&handler), STATUS_SUCCESS);
    uint32_t capacity = 0;
    // The handler only reads the size field, so the buffer itself can be small.
    EXPECT_CALL(handler, GetParameter(_, _)).WillOnce(Invoke(Writes(0, 0, &capacity)));
    std::vector<uint8_t> reply(8, 0);
    const std::vector<uint8_t> request = Request(ContextGuid(1));

    // Taking 4 from this size leaves 2 to the power of 32, one more than the field can hold. Plain
    // truncation would offer 0, so the registry has to cap the value instead.
    registry_.GetParameter(request.data(), request.size(), reply.data(), (uint64_t{1} << 32) + 4, &returned_);
    EXPECT_EQ(capacity, std::numeric_limits<uint32_t>::max());
}

// What the handler answers, the size it leaves in the field, and the number of bytes the registry
// must then report.
struct AnswerCase {
    const char* name;
    NTSTATUS handlerStatus;
    uint32_t sizeLeft;
    uint64_t expectedReturned;
};

class RegistryAnswerTest : public RegistryTest, public ::testing::WithParamInterface<AnswerCase> {};

// The handler's status must reach the caller unchanged; the byte count depends on that status and,
// on success, on the size left in the field.
TEST_P(RegistryAnswerTest, BytesReturnedFollowTheHandlersAnswer)
{
    const AnswerCase& test = GetParam();
    NiceMock<MockHandler> handler(ContextGuid(1));
    ASSERT_EQ(registry_.Register(&handler), STATUS_SUCCESS);
    EXPECT_CALL(handler, GetParameter(_, _)).WillOnce(Invoke([&](const GetParameterRequest*, GetParameterReply* r) {
        SetReplySize(r, test.sizeLeft);
        return test.handlerStatus;
    }));
    std::vector<uint8_t> reply(20, 0);

    EXPECT_EQ(Ask(Request(ContextGuid(1)), &reply), test.handlerStatus);
    EXPECT_EQ(returned_, test.expectedReturned);
}

// Success gives 12 plus 4. With STATUS_BUFFER_OVERFLOW just the 4-byte field is returned, and its
// 300 may exceed the room because it is not data that was written. Other failures return nothing,
// even though the field says 12.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryAnswerTest,
                         ::testing::Values(AnswerCase{"Success", STATUS_SUCCESS, 12, 16},
                                           AnswerCase{"TooSmall", STATUS_BUFFER_OVERFLOW, 300, 4},
                                           AnswerCase{"Failure", STATUS_UNSUCCESSFUL, 12, 0},
                                           AnswerCase{"NotSupported", STATUS_NOT_SUPPORTED, 12, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, AHandlerClaimingMoreThanTheReplyHoldsFails)
{
    NiceMock<MockHandler> handler(ContextGuid(1));
    ASSERT_EQ(registry_.Register(&handler), STATUS_SUCCESS);
    EXPECT_CALL(handler, GetParameter(_, _)).WillOnce(Invoke([](const GetParameterRequest*, GetParameterReply* r) {
        // A 20-byte reply has room for 16, so 17 is the smallest false claim. With a success
        // status it must become a failure, or the caller would be told of 21 bytes in a buffer of
        // 20.
        SetReplySize(r, 17);
        return STATUS_SUCCESS;
    }));
    std::vector<uint8_t> reply(20, 0);

    EXPECT_EQ(Ask(Request(ContextGuid(1)), &reply), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(returned_, 0u);
}

TEST_F(RegistryTest, ReadsAnUnalignedRequestAndIgnoresItsFirstField)
{
    NiceMock<MockHandler> handler(ContextGuid(7));
    ASSERT_EQ(registry_.Register(&handler), STATUS_SUCCESS);
    EXPECT_CALL(handler, GetParameter(_, _)).Times(2).WillRepeatedly(Invoke(Writes(3, 1)));

    // The lowest and the highest value of the first field must give the same answer.
    for (const uint32_t unread : {0u, 0xFFFFFFFFu}) {
        // One byte in front moves the request off its natural alignment, so its fields must be
        // read in a way that does not depend on it.
        std::vector<uint8_t> buffer(1, 0);
        const std::vector<uint8_t> request = Request(ContextGuid(7), 0, unread);
        buffer.insert(buffer.end(), request.begin(), request.end());
        std::vector<uint8_t> reply(9, 0);
        // The reply is shifted by one as well. Its 8 usable bytes hold the 4-byte field and the 3
        // bytes written, hence 7 returned.
        EXPECT_EQ(registry_.GetParameter(buffer.data() + 1, request.size(), reply.data() + 1, 8, &returned_),
                  STATUS_SUCCESS);
        EXPECT_EQ(returned_, 7u);
    }
}

// The request's bytes end where a readable page ends; the page after it
// cannot be read, so reading one byte past the request ends the test.
class GuardedBytes {
public:
    // Maps two neighbouring pages and locks the second one. If a step fails, the data pointer
    // stays null, which the test has to check before using it.
    explicit GuardedBytes(const std::vector<uint8_t>& bytes) : page_(static_cast<size_t>(::sysconf(_SC_PAGESIZE)))
    {
        void* mapped = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED || bytes.size() > page_) {
            return;
        }
        // Stored before the protection is changed, so the destructor also unmaps the pages when
        // that step fails.
        base_ = static_cast<uint8_t*>(mapped);
        if (::mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            return;
        }
        // Places the bytes so that the last one is the final byte of the first page: a 24-byte
        // request starts 24 bytes before the page's end.
        data_ = base_ + page_ - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedBytes()
    {
        if (base_ != nullptr) {
            ::munmap(base_, 2 * page_);
        }
    }
    // A copy would hold the same address and unmap the pages a second time.
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    const uint8_t* data() const { return data_; }

private:
    size_t page_;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};

TEST_F(RegistryTest, BytesAfterTheRequestAreNotRead)
{
    NiceMock<MockHandler> handler(ContextGuid(1));
    ASSERT_EQ(registry_.Register(&handler), STATUS_SUCCESS);
    EXPECT_CALL(handler, GetParameter(_, _)).WillOnce(Invoke(Writes(2, 1)));
    const std::vector<uint8_t> request = Request(ContextGuid(1));
    const GuardedBytes guarded(request);
    // Stops here if the pages could not be set up, instead of passing a null request and blaming
    // the registry for the result.
    ASSERT_NE(guarded.data(), nullptr);
    std::vector<uint8_t> reply(8, 0);

    // The caller says its buffer goes on for 16 bytes more; they lie on the
    // page that cannot be read.
    EXPECT_EQ(registry_.GetParameter(guarded.data(), request.size() + 16, reply.data(), reply.size(), &returned_),
              STATUS_SUCCESS);
    // The 4-byte size field plus the 2 bytes written. Reaching this line shows that the 16 extra
    // bytes claimed were left alone.
    EXPECT_EQ(returned_, 6u);
}

TEST_F(RegistryTest, ASecondHandlerOfTheSameGuidIsRefusedAndTheFirstStays)
{
    NiceMock<MockHandler> first(ContextGuid(1));
    NiceMock<MockHandler> second(ContextGuid(1));
    ASSERT_EQ(registry_.Register(&first), STATUS_SUCCESS);
    EXPECT_EQ(registry_.Register(&second), STATUS_UNSUCCESSFUL);
    EXPECT_CALL(second, GetParameter(_, _)).Times(0);
    // The first handler must answer twice, once before and once after the refused handler is
    // unregistered. Removal therefore has to compare the handler itself and not just its GUID,
    // which both share.
    EXPECT_CALL(first, GetParameter(_, _)).Times(2).WillRepeatedly(Invoke(Writes(1, 1)));
    std::vector<uint8_t> reply(8, 0);

    EXPECT_EQ(Ask(Request(ContextGuid(1)), &reply), STATUS_SUCCESS);
    // Its owner unregisters the refused handler; that must not take the first away.
    registry_.Unregister(&second);
    EXPECT_EQ(Ask(Request(ContextGuid(1)), &reply), STATUS_SUCCESS);
}

TEST_F(RegistryTest, UnregisterRemovesOnlyThatHandler)
{
    NiceMock<MockHandler> one(ContextGuid(1));
    NiceMock<MockHandler> two(ContextGuid(2));
    NiceMock<MockHandler> unknown(ContextGuid(3));
    ASSERT_EQ(registry_.Register(&one), STATUS_SUCCESS);
    ASSERT_EQ(registry_.Register(&two), STATUS_SUCCESS);
    ON_CALL(two, GetParameter(_, _)).WillByDefault(Invoke(Writes(1, 1)));
    std::vector<uint8_t> reply(8, 0);

    // Removing a handler that was never registered must leave the other two in place.
    registry_.Unregister(&unknown);
    registry_.Unregister(&one);

    // The first GUID no longer has a handler while the second still answers, so the removal did
    // not disturb its neighbour.
    EXPECT_EQ(Ask(Request(ContextGuid(1)), &reply), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Ask(Request(ContextGuid(2)), &reply), STATUS_SUCCESS);
    // Once unregistered, the GUID can be registered again.
    EXPECT_EQ(registry_.Register(&one), STATUS_SUCCESS);
}

TEST_F(RegistryTest, RefusesANullHandler)
{
    EXPECT_EQ(registry_.Register(nullptr), STATUS_INVALID_PARAMETER);
    // Unregistering null must simply return; it has no status to report and the test passes if
    // nothing crashes.
    registry_.Unregister(nullptr);
}

} // namespace
