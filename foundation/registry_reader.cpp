/*
 * Turns a registry value into a byte vector. GetValue calls GetRegistryKeyValue, which has the
 * derived class open the key, asks for the size, fetches the bytes into a temporary buffer and
 * closes the key. Any status other than 0 makes GetValue drop what was gathered and return the
 * default. The key is opened and closed within each call, so no registry handle is kept between
 * calls.
 */
#include "foundation/registry_reader.h"

#include <algorithm>
#include <cstdarg>
#include <exception>
#include <memory>
#include <new>

#include "foundation/log_level.h"
#include "platform/memory.h"

namespace {

constexpr const char* kFunction = "RegistryReader::GetRegistryKeyValue";

// Status of a read that a caught exception ended, so that the caller gets
// its default rather than the bytes gathered so far.
int ExceptionStatus(const std::exception& exception)
{
    return dynamic_cast<const std::bad_alloc*>(&exception) != nullptr ? static_cast<int>(ERROR_NOT_ENOUGH_MEMORY)
                                                                      : static_cast<int>(ERROR_INVALID_PARAMETER);
}

// Memory from CoTaskMemAlloc must go back through CoTaskMemFree, not delete. As a deleter this
// also covers an exception thrown while the bytes are copied out.
struct TaskMemoryFree {
    void operator()(void* memory) const noexcept { CoTaskMemFree(memory); }
};

} // namespace

RegistryReader::RegistryReader(OZLLogger::ILogger* logger) : logger_(logger) {}

void RegistryReader::Log(const char* function, uint32_t line, uint32_t level, const char* format, ...) const
{
    // Without a logger the reader works the same, only silently.
    if (logger_ == nullptr) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    logger_->VLog(function, line, level, format, arguments);
    va_end(arguments);
}

std::vector<uint8_t> RegistryReader::GetValue(const std::string& valueName, const std::vector<uint8_t>& defaultValue,
                                              const std::string& subKeyName)
{
    std::vector<uint8_t> result;
    // The subkey comes first here but last in GetValue; both are strings, so a swap would compile
    // and read the wrong value.
    if (GetRegistryKeyValue(subKeyName, valueName, result) != 0) {
        result = defaultValue;
    }
    return result;
}

LSTATUS RegistryReader::QueryValue(HKEY key, const char* subKey, const char* valueName, DWORD flags, DWORD* type,
                                   void* data, DWORD* size)
{
    return RegGetValueA(key, subKey, valueName, flags, type, data, size);
}

LSTATUS RegistryReader::CloseKey(HKEY key)
{
    return RegCloseKey(key);
}

int RegistryReader::GetRegistryKeyValue(const std::string& subKeyName, const std::string& valueName,
                                        std::vector<uint8_t>& out)
{
    Log(kFunction, __LINE__, OZLLogger::kLogLevelVerbose, "Entry, subkeyName: %s, valueName: %s.", subKeyName.c_str(),
        valueName.c_str());
    HKEY key = nullptr;
    int status = 0;
    try {
        status = OpenRegistryKey(&key);
        if (status != 0) {
            Log(kFunction, __LINE__, OZLLogger::kLogLevelWarning, "Could not read %s key, GetRegistryKey result: %d",
                valueName.c_str(), status);
            // Returning here skips the close below, so an opener that fails must not leave an open
            // key behind.
            return status;
        }
        DWORD size = 0;
        // With no data pointer the query only reports the size. RRF_RT_ANY accepts every value
        // type, and the type itself is not passed on to the caller.
        status = QueryValue(key, subKeyName.c_str(), valueName.c_str(), RRF_RT_ANY, nullptr, nullptr, &size);
        if (status != 0) {
            Log(kFunction, __LINE__, OZLLogger::kLogLevelWarning, "Could not get %s registry key size, result: %d.",
                valueName.c_str(), status);
        } else {
            // At least one byte, so that an empty value still gets a buffer.
            const DWORD allocated = std::max<DWORD>(size, 1);
            std::unique_ptr<void, TaskMemoryFree> buffer(CoTaskMemAlloc(allocated));
            if (buffer == nullptr) {
                status = static_cast<int>(ERROR_NOT_ENOUGH_MEMORY);
            } else {
                // size goes in as the room and comes back as the bytes written. A value that has
                // grown since the first query fails here and ends in the default.
                status =
                    QueryValue(key, subKeyName.c_str(), valueName.c_str(), RRF_RT_ANY, nullptr, buffer.get(), &size);
            }
            if (status != 0) {
                Log(kFunction, __LINE__, OZLLogger::kLogLevelError, "Could not get %s registry key value, result: %d.",
                    valueName.c_str(), status);
            } else {
                // Never more than the buffer holds, whatever the size reports.
                const auto* bytes = static_cast<const uint8_t*>(buffer.get());
                // An empty value gives size 0 and allocated 1, so min(0, 1) = 0 bytes are appended
                // and the status stays 0: the caller gets an empty vector, not its default.
                out.insert(out.end(), bytes, bytes + std::min(size, allocated));
            }
        }
    } catch (const std::exception& exception) {
        status = ExceptionStatus(exception);
        Log(kFunction, __LINE__, OZLLogger::kLogLevelError, "Exception thrown while reading %s key.\n%s.",
            valueName.c_str(), exception.what());
    }
    // Placed after the catch so that a read ended by a std::exception closes the key too. A failed
    // close is only logged, and the bytes already read still count.
    if (key != nullptr) {
        const LSTATUS closed = CloseKey(key);
        if (closed != 0) {
            Log(kFunction, __LINE__, OZLLogger::kLogLevelError, "RegCloseKey failed, result: %d", closed);
        }
    }
    Log(kFunction, __LINE__, OZLLogger::kLogLevelVerbose, "Exit, data size: %d.", static_cast<int>(out.size()));
    return status;
}
