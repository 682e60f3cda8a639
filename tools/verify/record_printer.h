#pragma once
// The verification result record as a person or a program reads it: one
// field per line, or one JSON object. Both end with the record's raw bytes,
// so that records from two runs can be compared byte for byte.
#include <cstdint>
#include <ostream>
#include <vector>

namespace verify_tool {

enum class RecordFormat { Text, Json };

class RecordPrinter {
public:
    explicit RecordPrinter(RecordFormat format) : format_(format) {}

    // The record's bytes as the system returned them (at most one record;
    // fields beyond a short record are left out).
    void Print(const std::vector<uint8_t>& record, std::ostream& out) const;

private:
    RecordFormat format_;
};

// The name of a verdict code, as the system treats it.
const char* VerdictName(uint32_t status) noexcept;

} // namespace verify_tool
