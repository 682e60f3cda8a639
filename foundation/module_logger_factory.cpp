/*
 * Makes a new module logger for each id; all of them borrow the one target pointer kept here.
 */
#include "foundation/module_logger_factory.h"

#include "foundation/module_logger.h"

namespace SharedSrc {

ModuleLoggerFactory::ModuleLoggerFactory(OZLLogger::ILogger* target) : target_(target) {}

std::unique_ptr<OZLLogger::ILogger> ModuleLoggerFactory::CreateLogger(const GUID& moduleId)
{
    return std::make_unique<ModuleLogger>(moduleId, target_);
}

} // namespace SharedSrc
