#pragma once
// Picks the settings provider of the host: the registry-backed one when the
// program runs as a driver, the built-in defaults otherwise.
#include <memory>

#include "foundation/i_settings_provider.h"
#include "quorane/ozl_logger.h"

// Stores the new provider in `provider`, then destroys the one it held.
void CreateSettingsProvider(OZLLogger::ILogger* logger, std::unique_ptr<ISettingsProvider>& provider);
