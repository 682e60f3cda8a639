#pragma once
// The logger that timing lines go to while they are off: drops everything.
#include "quorane/ozl_logger.h"

class NullLogger final : public OZLLogger::ILogger {
public:
    void Log(const char* /*function*/, const uint32_t& /*line*/, const uint32_t& /*level*/, const char* /*format*/,
             ...) override
    {
    }
    void Log(const uint32_t& /*level*/, const char* /*format*/, ...) override {}
    void VLog(const char* /*function*/, const uint32_t& /*line*/, const uint32_t& /*level*/, const char* /*format*/,
              va_list /*arguments*/) override
    {
    }
    void VLog(const uint32_t& /*level*/, const char* /*format*/, va_list /*arguments*/) override {}
};
