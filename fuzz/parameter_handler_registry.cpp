// Answers arbitrary bytes as a GetParameter request: the first two bytes give
// the reply's size, the rest is the request, copied to an odd address at its
// exact size. The registry must never claim more bytes than the reply holds.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/parameters/parameter_fields.h"
#include "core/parameters/parameter_handler.h"
#include "core/parameters/parameter_handler_registry.h"

namespace {

constexpr GUID kContextId = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};

// Writes up to 40 bytes of context data, as the library would; larger
// needs are answered as too small.
class FixedHandler : public ParameterHandler {
public:
    FixedHandler() : ParameterHandler(kContextId, {0}) {}
    NTSTATUS HandleParameter(const GetParameterRequest*, GetParameterReply* reply) override
    {
        const uint32_t room = ReplySize(reply);
        if (room < 40) {
            SetReplySize(reply, 40);
            return STATUS_BUFFER_OVERFLOW;
        }
        std::memset(ReplyData(reply), 0x5A, 40);
        SetReplySize(reply, 40);
        return STATUS_SUCCESS;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const uint64_t replySize = static_cast<uint64_t>(data[0]) | (static_cast<uint64_t>(data[1]) << 8);
    const size_t requestSize = size - 2;
    auto request = std::make_unique<uint8_t[]>(requestSize + 1);
    if (requestSize != 0) {
        std::memcpy(request.get() + 1, data + 2, requestSize);
    }
    auto reply = std::make_unique<uint8_t[]>(replySize + 1);

    FixedHandler handler;
    ParameterHandlerRegistry registry;
    registry.Register(&handler);
    uint64_t returned = 0;
    const NTSTATUS status =
        registry.GetParameter(request.get() + 1, requestSize, reply.get() + 1, replySize, &returned);
    if (returned > replySize || (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW && returned != 0)) {
        __builtin_trap();
    }
    registry.Unregister(&handler);
    return 0;
}
