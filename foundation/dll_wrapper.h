#pragma once
// Loads one DLL by full path and resolves a set of named entry points, each
// mandatory or optional. Exists only fully constructed: a failed load or a
// missing mandatory entry point throws (caught as std::exception) and leaves
// nothing loaded. Read-only after construction, so any thread may use it.
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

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

    // The entry point `name` as a Function (a pointer to the entry point's
    // exact signature), or null when the DLL does not hold it. The map never
    // changes after construction, so a derived wrapper may resolve its entry
    // points once and call them through CallEntry from then on.
    template <typename Function>
    Function Find(const std::string& name) const
    {
        const auto found = functions_.find(name);
        return found == functions_.end() ? nullptr : reinterpret_cast<Function>(found->second);
    }

    // Calls entry with the arguments and answers its result; a null entry
    // calls nothing and answers defaultResult.
    template <typename Function, typename... Arguments>
        requires(!std::is_void_v<std::invoke_result_t<Function, Arguments...>>)
    static std::invoke_result_t<Function, Arguments...> CallEntry(
        Function entry, std::invoke_result_t<Function, Arguments...> defaultResult, Arguments&&... arguments)
    {
        return entry == nullptr ? defaultResult : entry(std::forward<Arguments>(arguments)...);
    }

    // The same for entry points without result: nothing happens when null.
    template <typename Function, typename... Arguments>
        requires std::is_void_v<std::invoke_result_t<Function, Arguments...>>
    static void CallEntry(Function entry, Arguments&&... arguments)
    {
        if (entry != nullptr) {
            entry(std::forward<Arguments>(arguments)...);
        }
    }

    // Looks the entry point `name` up and calls it as CallEntry does.
    template <typename Function, typename... Arguments>
        requires(!std::is_void_v<std::invoke_result_t<Function, Arguments...>>)
    std::invoke_result_t<Function, Arguments...> Call(const std::string& name,
                                                      std::invoke_result_t<Function, Arguments...> defaultResult,
                                                      Arguments&&... arguments) const
    {
        return CallEntry(Find<Function>(name), defaultResult, std::forward<Arguments>(arguments)...);
    }

    template <typename Function, typename... Arguments>
        requires std::is_void_v<std::invoke_result_t<Function, Arguments...>>
    void Call(const std::string& name, Arguments&&... arguments) const
    {
        CallEntry(Find<Function>(name), std::forward<Arguments>(arguments)...);
    }

    // The entry point as a Function; std::out_of_range when it is absent.
    template <typename Function>
    Function Entry(const std::string& name) const
    {
        return reinterpret_cast<Function>(functions_.at(name));
    }

private:
    OZLLogger::ILogger* logger_;
    std::unique_ptr<IDllLoader> loader_;
    std::map<std::string, FARPROC> functions_;
    HMODULE module_ = nullptr;
};
