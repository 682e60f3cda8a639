/*
 * Decides on every call, by whether the framework's functions are bound, which provider to build,
 * and hands it out as a plain ISettingsProvider.
 */
#include "foundation/create_settings_provider.h"

#include "foundation/default_settings_provider.h"
#include "foundation/registry_settings_provider.h"
#include "foundation/ryn_ioctl_registry_reader.h"
#include "platform/driver_framework.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

void CreateSettingsProvider(OZLLogger::ILogger* logger, std::unique_ptr<ISettingsProvider>& provider)
{
    // The framework's driver-entry stub binds its functions only when it loads
    // the program as a driver.
    if (platform::BoundWdfFunctions() != nullptr) {
        QV_TRACE(TRACE_LEVEL_INFORMATION, "CreateSettingsProvider: driver host, registry settings");
        // The new provider is complete before the assignment, so if building it throws, the caller
        // keeps the old one. Only this branch uses the logger.
        provider = std::make_unique<RegistrySettingsProvider>(std::make_unique<RynIoctlRegistryReader>(logger));
    } else {
        QV_TRACE(TRACE_LEVEL_INFORMATION, "CreateSettingsProvider: library host, built-in defaults");
        provider = std::make_unique<DefaultSettingsProvider>();
    }
}
