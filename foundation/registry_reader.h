#pragma once
// Reads a value below a key that a derived class opens: the size first, then
// the bytes, and the key closed again. Every failure is logged and ends in
// the caller's default.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/i_registry_reader.h"
#include "platform/registry.h"
#include "platform/types.h"
#include "quorane/ozl_logger.h"

class RegistryReader : public IRegistryReader {
public:
    explicit RegistryReader(OZLLogger::ILogger* logger);

    std::vector<uint8_t> GetValue(const std::string& valueName, const std::vector<uint8_t>& defaultValue,
                                  const std::string& subKeyName) override;
    // Opens the device-interface key the values lie under (0 or the opener's status).
    virtual int OpenRegistryKey(HKEY* key) = 0;
    // RegGetValueA on the opened key.
    virtual LSTATUS QueryValue(HKEY key, const char* subKey, const char* valueName, DWORD flags, DWORD* type,
                               void* data, DWORD* size);
    // RegCloseKey.
    virtual LSTATUS CloseKey(HKEY key);

    // 0 with the value's bytes appended to out, else the status of the failing step.
    int GetRegistryKeyValue(const std::string& subKeyName, const std::string& valueName, std::vector<uint8_t>& out);

protected:
    // Through the logger when there is one.
    void Log(const char* function, uint32_t line, uint32_t level, const char* format, ...) const;

    OZLLogger::ILogger* logger_;
};
