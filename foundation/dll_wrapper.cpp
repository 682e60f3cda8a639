/*
 * Turns a DLL path and a set of names into a map from name to address, working through an
 * IDllLoader that can be supplied in place of the default one. The constructor does all the
 * loading and resolving, and the destructor frees the module through the same loader. Addresses
 * taken from the map must therefore not be used once the wrapper is gone.
 */
#include "foundation/dll_wrapper.h"

#include <cstdio>
#include <stdexcept>

#include "foundation/dll_loader.h"
#include "foundation/log_level.h"
#include "foundation/text_conversion.h"
#include "platform/dll_loading.h"

namespace {

// The engines' dependencies are searched in the DLL's own folder and the
// process's user folders, not the default search path.
constexpr DWORD kLoadFlags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS;
// 0x100 | 0x400; a platform header with other flag values stops the build here.
static_assert(kLoadFlags == 0x500);

// A 32-bit code has at most 8 hex digits, so the buffer is large enough; 126 becomes "7e".
std::string Hex(DWORD code)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%x", code);
    return text;
}

} // namespace

DllWrapper::DllWrapper(OZLLogger::ILogger* logger, const std::wstring& path, const FunctionRequest& functions)
    : DllWrapper(logger, std::make_unique<DllLoader>(), path, functions)
{
}

DllWrapper::DllWrapper(OZLLogger::ILogger* logger, std::unique_ptr<IDllLoader> loader, const std::wstring& path,
                       const FunctionRequest& functions)
    : logger_(logger), loader_(std::move(loader))
{
    try {
        const DWORD error = loader_->LoadDll(path, kLoadFlags, &module_);
        if (error != ERROR_SUCCESS) {
            throw std::runtime_error("Failed to load Dll! Dll path: " + WStringToUtf8(path) + ", error code: 0x" +
                                     Hex(error));
        }
        // The map is walked in name order, so when several mandatory names are missing, the error
        // reports the first in that order.
        for (const auto& [name, mandatory] : functions) {
            LoadFunction(name, mandatory);
        }
    } catch (const std::exception& failure) {
        // The destructor does not run for an object whose constructor throws, so the module has to
        // be freed here. After a failed load the handle can be null, which DllLoader accepts.
        loader_->FreeDll(module_);
        module_ = nullptr;
        functions_.clear();
        throw std::runtime_error(failure.what());
    }
}

DllWrapper::~DllWrapper()
{
    if (module_ != nullptr) {
        loader_->FreeDll(module_);
        module_ = nullptr;
    }
}

void DllWrapper::LoadFunction(const std::string& name, const bool& mandatory)
{
    FARPROC address = nullptr;
    const DWORD error = loader_->GetFunctionAddress(module_, name, &address);
    if (error == ERROR_SUCCESS) {
        functions_[name] = address;
        return;
    }
    const std::string text = "Failed to load Dll function: " + name + ", error code: 0x" + Hex(error);
    if (mandatory) {
        throw std::runtime_error(text);
    }
    if (logger_ != nullptr) {
        logger_->Log("DllWrapper::LoadFunction", static_cast<uint32_t>(__LINE__), OZLLogger::kLogLevelWarning, "%s",
                     text.c_str());
    }
}
