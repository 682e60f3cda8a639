#pragma once
// The identity of a module. It is never deleted through this interface, so
// it has no destructor slot of its own.
#include "platform/types.h"

class IModuleIdProvider {
public:
    virtual const GUID& GetModuleId() const = 0;

protected:
    ~IModuleIdProvider() = default;
};
