#pragma once
// The dump writer handed out while WAV dumps are off.
#include "core/diagnostics/i_dump_writer.h"

class NullDumpWriter final : public IDumpWriter {
public:
    int32_t Write(const uint8_t* /*data*/, const uint32_t* /*size*/) override
    {
        return 0;
    }
};
