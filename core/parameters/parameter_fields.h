/*
 * The field accessors copy bytes with memcpy at the field's offset, because reading a misaligned
 * field through a typed pointer is undefined behaviour. None of the helpers checks for null or for
 * length, so the caller must know beforehand that the buffer holds the layout.
 */
#pragma once
// Reads and writes of the GetParameter layouts in a caller's buffer, which
// may sit at any alignment.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/types.h"
#include "quorane/get_parameter_reply.h"
#include "quorane/get_parameter_request.h"

inline GUID RequestModuleId(const GetParameterRequest* request)
{
    GUID id;
    std::memcpy(&id, reinterpret_cast<const uint8_t*>(request) + offsetof(GetParameterRequest, ModuleId), sizeof(id));
    return id;
}

inline uint32_t RequestParameterId(const GetParameterRequest* request)
{
    uint32_t id;
    std::memcpy(&id, reinterpret_cast<const uint8_t*>(request) + offsetof(GetParameterRequest, ParameterId),
                sizeof(id));
    return id;
}

inline uint32_t ReplySize(const GetParameterReply* reply)
{
    uint32_t size;
    std::memcpy(&size, reinterpret_cast<const uint8_t*>(reply) + offsetof(GetParameterReply, Size), sizeof(size));
    return size;
}

// Overwrites the room announced by the caller, so read ReplySize first if that value is still
// needed.
inline void SetReplySize(GetParameterReply* reply, uint32_t size)
{
    std::memcpy(reinterpret_cast<uint8_t*>(reply) + offsetof(GetParameterReply, Size), &size, sizeof(size));
}

inline uint8_t* ReplyData(GetParameterReply* reply)
{
    return reinterpret_cast<uint8_t*>(reply) + offsetof(GetParameterReply, Data);
}
