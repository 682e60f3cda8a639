#pragma once
// Names a log level for the log line; without a provider the line shows the number.
#include <cstdint>
#include <string>

class ILogLevelNameProvider {
public:
    virtual ~ILogLevelNameProvider() = default;
    // An empty name means: print the number.
    virtual std::string GetName(uint32_t level) = 0;
};
