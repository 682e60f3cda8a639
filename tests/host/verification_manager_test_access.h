#pragma once
// Puts a controller into a manager as a successful Initialize would, so that
// the manager's forwarding can be tested against a fake controller.
#include <memory>
#include <utility>

#include "core/control/i_qv_control.h"
#include "host/verification_manager.h"

class VerificationManagerTestAccess {
public:
    static void InstallController(VerificationManager& manager, std::unique_ptr<IQvControl> controller)
    {
        manager.controller_ = std::move(controller);
        manager.initialized_ = true;
    }
    static bool HoldsController(const VerificationManager& manager)
    {
        return manager.controller_ != nullptr;
    }
};
