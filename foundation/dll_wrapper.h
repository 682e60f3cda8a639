#pragma once
// Loads one DLL by full path and resolves a set of named entry points, each
// mandatory or optional. Exists only fully constructed: a failed load or a
// missing mandatory entry point throws (caught as std::exception) and leaves
// nothing loaded. Read-only after construction, so any thread may use it.
#include <map>
#include <memory>
#include <string>

#include "foundation/i_dll_loader.h"
#include "quorane/ozl_logger.h"

class DllWrapper {
public:
    // Entry-point name to mandatory (true) or optional (false).
    using FunctionRequest = std::map<std::string, bool>;

    DllWrapper(OZLLogger::ILogger* logger, const std::wstring& path, const FunctionRequest& functions);
    DllWrapper(OZLLogger::ILogger* logger, std::unique_ptr<IDllLoader> loader, const std::wstring& path,
               const FunctionRequest& functions);
    virtual ~DllWrapper();

    DllWrapper(const DllWrapper&) = delete;
    DllWrapper& operator=(const DllWrapper&) = delete;

protected:
    // Resolves one name into the map; a missing optional name is only logged.
    void LoadFunction(const std::string& name, const bool& mandatory);

    // Every requested name the DLL exports, with its address; nothing else.
    const std::map<std::string, FARPROC>& Functions() const noexcept { return functions_; }

private:
    OZLLogger::ILogger* logger_;
    std::unique_ptr<IDllLoader> loader_;
    std::map<std::string, FARPROC> functions_;
    HMODULE module_ = nullptr;
};
