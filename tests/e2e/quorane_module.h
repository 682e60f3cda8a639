/*
 * Gives tests direct access to the module's exports through typed function pointers that are
 * filled once, when the object is constructed. A failed load leaves the pointers null and keeps
 * the loader's message, so a test checks Loaded() before its first call. The destructor closes the
 * library without calling Cleanup, which leaves the order of Initialize, requests and Cleanup to
 * the test.
 */
#pragma once
// The built QuoraneDrv.dll of the output folder, loaded with dlopen, with its
// exports resolved by name as a client process would.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "quorane/quorane.h"
#include "tests/fixtures/output_folder.h"

namespace e2e {

inline std::filesystem::path ModulePath()
{
    return fixtures::OutputFolder() / kQuoraneModuleName;
}

// RTLD_NOW makes an unresolved function symbol fail the load instead of a later call, and
// RTLD_LOCAL keeps the module's symbols from serving libraries loaded after it.
class QuoraneModule {
public:
    // A copy of the module in another folder is a module of its own, with
    // its own manager, that finds its engines in that folder.
    explicit QuoraneModule(const std::filesystem::path& path = ModulePath())
        : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ == nullptr) {
            // dlerror hands out its message once and may then return null, so it is read a single
            // time and given a fallback.
            const char* error = dlerror();
            error_ = error != nullptr ? error : "dlopen failed";
            return;
        }
        Initialize = Resolve<PFN_QV_INITIALIZE>("Initialize");
        Cleanup = Resolve<PFN_QV_CLEANUP>("Cleanup");
        Reset = Resolve<PFN_QV_RESET>("Reset");
        SetArmed = Resolve<PFN_QV_SET_ARMED>("SetArmed");
        UpdateQvConfiguration = Resolve<PFN_QV_UPDATE_CONFIGURATION>("UpdateQvConfiguration");
        UpdateMicGeoConfiguration = Resolve<PFN_QV_UPDATE_CONFIGURATION>("UpdateMicGeoConfiguration");
        UpdatePPConfiguration = Resolve<PFN_QV_UPDATE_CONFIGURATION>("UpdatePPConfiguration");
        UpdateReferenceWovConfiguration = Resolve<PFN_QV_UPDATE_CONFIGURATION>("UpdateReferenceWovConfiguration");
        UpdateWovConfiguration = Resolve<PFN_QV_UPDATE_CONFIGURATION>("UpdateWovConfiguration");
        Verify = Resolve<PFN_QV_VERIFY>("Verify");
        GetParameter = Resolve<PFN_QV_GET_PARAMETER>("GetParameter");
    }
    ~QuoraneModule()
    {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    // A copy would close the same handle a second time.
    QuoraneModule(const QuoraneModule&) = delete;
    QuoraneModule& operator=(const QuoraneModule&) = delete;

    bool Loaded() const
    {
        return handle_ != nullptr;
    }
    const std::string& Error() const
    {
        return error_;
    }
    void* Handle() const
    {
        return handle_;
    }

    // Null until resolved, and null again if the module lacks the export: Loaded() does not cover
    // that case.
    PFN_QV_INITIALIZE Initialize = nullptr;
    PFN_QV_CLEANUP Cleanup = nullptr;
    PFN_QV_RESET Reset = nullptr;
    PFN_QV_SET_ARMED SetArmed = nullptr;
    PFN_QV_UPDATE_CONFIGURATION UpdateQvConfiguration = nullptr;
    PFN_QV_UPDATE_CONFIGURATION UpdateMicGeoConfiguration = nullptr;
    PFN_QV_UPDATE_CONFIGURATION UpdatePPConfiguration = nullptr;
    PFN_QV_UPDATE_CONFIGURATION UpdateReferenceWovConfiguration = nullptr;
    PFN_QV_UPDATE_CONFIGURATION UpdateWovConfiguration = nullptr;
    PFN_QV_VERIFY Verify = nullptr;
    PFN_QV_GET_PARAMETER GetParameter = nullptr;

private:
    template <typename Function>
    Function Resolve(const char* name)
    {
        // The cast is unchecked, so the PFN type has to match the export's real signature.
        return reinterpret_cast<Function>(dlsym(handle_, name));
    }

    void* handle_;
    std::string error_;
};

} // namespace e2e
