/*
 * Drives the system's module through load, initialise, configure and arm in the constructor, then
 * one Verify per call. The first step found to fail sets error_ and skips the rest.
 */
#include "bench/support/verify_client.h"

#include <cstdlib>

#include "bench/support/bench_scenario.h"
#include "quorane/verify_status.h"
#include "tests/e2e/quorane_module.h"
#include "tests/fixtures/set_armed_record_builder.h"

namespace bench {

std::string OutputFolder()
{
    // The module loader reads the variable, so the default is set there too.
    setenv("QUORANE_OUTPUT_DIR", QUORANE_BENCH_OUTPUT_DIR, 0);
    return std::getenv("QUORANE_OUTPUT_DIR");
}

VerifyClient::VerifyClient(uint32_t phrases)
{
    // Called for its effect on the environment, which must be in place before the module is
    // constructed.
    OutputFolder();
    module_ = std::make_unique<e2e::QuoraneModule>();
    if (!module_->Loaded()) {
        error_ = module_->Error();
        return;
    }
    module_->Initialize();
    const std::vector<uint8_t> configuration = Configuration(phrases);
    if (module_->UpdateQvConfiguration(configuration.data(), configuration.size()) != STATUS_SUCCESS) {
        error_ = "the configuration was refused";
        return;
    }
    const std::vector<uint8_t> arm = fixtures::SetArmedRecordBuilder{}.Build();
    if (module_->SetArmed(arm.data(), arm.size()) != STATUS_SUCCESS) {
        error_ = "arming failed";
    }
}

VerifyClient::~VerifyClient()
{
    // Cleanup also runs when configuring or arming failed, since Initialize has been called by
    // then.
    if (module_->Loaded()) {
        module_->Cleanup();
    }
}

NTSTATUS VerifyClient::Verify(const std::vector<uint8_t>& request)
{
    uint8_t output[sizeof(VerifyStatusRecord)] = {};
    uint64_t bytes = 0;
    const NTSTATUS status = module_->Verify(request.data(), request.size(), output, sizeof(output), &bytes);
    // A successful call that wrote anything but one whole record is turned into a failure, so
    // callers need to check only the status.
    if (status == STATUS_SUCCESS && bytes != sizeof(output)) {
        return STATUS_UNSUCCESSFUL;
    }
    return status;
}

} // namespace bench
