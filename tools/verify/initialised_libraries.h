#pragma once
// The libraries the system loads from its own folder when it initialises:
// the preprocessing library and the default vendor's wake-word engine. The
// system starts without them and only fails a later request, so the tool
// looks whether they were loaded and calls a missing one a failure to
// initialise the system.
#include <filesystem>

namespace verify_tool {

// Throws a VerifyError (host) naming the first library of the deploy folder
// that the initialised system did not load.
void CheckInitialisedLibraries(const std::filesystem::path& deployFolder);

} // namespace verify_tool
