#pragma once
// The built QuoraneDrv.dll as a client process uses it: loaded from the
// output folder, initialised, given a configuration of N phrases, armed, and
// then asked to verify one request after another.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

namespace e2e {
class QuoraneModule;
}

namespace bench {

// The folder the system and the stand-in engines are loaded from:
// QUORANE_OUTPUT_DIR when set, else the folder this build put them in.
std::string OutputFolder();

class VerifyClient {
public:
    // Loads and initialises the system; Ready() tells whether it worked.
    explicit VerifyClient(uint32_t phrases);
    ~VerifyClient();
    VerifyClient(const VerifyClient&) = delete;
    VerifyClient& operator=(const VerifyClient&) = delete;

    bool Ready() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

    // One Verify of the request; the status of the call (and of the result
    // record's size).
    NTSTATUS Verify(const std::vector<uint8_t>& request);

private:
    std::unique_ptr<e2e::QuoraneModule> module_;
    std::string error_;
};

} // namespace bench
