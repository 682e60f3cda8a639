/*
 * Loads the module into the calling process, binds five of its exports to function pointers by
 * name and forwards each request through them. The constructor loads, resolves and then
 * initialises, so no request can run before Initialize. Requests return the module's status
 * unchanged, while load and resolve failures are thrown as host errors.
 */
#include "tools/verify/library_host.h"

#include <dlfcn.h>

#include <string>

#include "quorane/verify_status.h"
#include "tools/common/regular_input_file.h"
#include "tools/verify/verify_error.h"

namespace verify_tool {

namespace {

// The dynamic loader would wait for good on a FIFO; no such name reaches it.
void* OpenModule(const std::filesystem::path& modulePath)
{
    if (const std::string kind = tool_common::NoRegularFileKind(modulePath); !kind.empty()) {
        throw VerifyError(ExitCode::Host, "cannot load " + modulePath.string() + ": " + kind);
    }
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a request, and
    // RTLD_NODELETE keeps the code mapped after dlclose.
    return dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

} // namespace

LibraryHost::LibraryHost(const std::filesystem::path& modulePath) : module_(OpenModule(modulePath))
{
    if (module_ == nullptr) {
        // dlerror may return null, and appending a null pointer to a string is undefined.
        const char* error = dlerror();
        throw VerifyError(ExitCode::Host, "cannot load " + modulePath.string() + ": " +
                                              (error != nullptr ? error : "unknown error"));
    }
    initialize_ = Resolve<PFN_QV_INITIALIZE>("Initialize");
    cleanup_ = Resolve<PFN_QV_CLEANUP>("Cleanup");
    updateQvConfiguration_ = Resolve<PFN_QV_UPDATE_CONFIGURATION>("UpdateQvConfiguration");
    setArmed_ = Resolve<PFN_QV_SET_ARMED>("SetArmed");
    verify_ = Resolve<PFN_QV_VERIFY>("Verify");
    initialize_();
}

LibraryHost::~LibraryHost()
{
    cleanup_();
    dlclose(module_);
}

template <typename Function>
Function LibraryHost::Resolve(const char* name)
{
    void* address = dlsym(module_, name);
    if (address == nullptr) {
        // A constructor that throws never reaches the destructor, so the handle is given back
        // here. Initialize has not run yet, so no Cleanup is due.
        dlclose(module_);
        throw VerifyError(ExitCode::Host, std::string("the module does not export ") + name);
    }
    return reinterpret_cast<Function>(address);
}

NTSTATUS LibraryHost::UpdateQvConfiguration(const std::vector<uint8_t>& blob)
{
    return updateQvConfiguration_(blob.data(), blob.size());
}

NTSTATUS LibraryHost::SetArmed(const std::vector<uint8_t>& record)
{
    return setArmed_(record.data(), record.size());
}

VerifyAnswer LibraryHost::Verify(const std::vector<uint8_t>& input)
{
    VerifyAnswer answer;
    answer.record.resize(sizeof(VerifyStatusRecord));
    uint64_t bytesReturned = 0;
    answer.status = verify_(input.data(), input.size(), answer.record.data(), answer.record.size(), &bytesReturned);
    // Cuts the record to the reported size: 0 leaves it empty, and a count above the buffer's size
    // cannot grow it.
    answer.record.resize(bytesReturned < answer.record.size() ? bytesReturned : answer.record.size());
    return answer;
}

} // namespace verify_tool
