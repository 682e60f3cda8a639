#pragma once
// The loaded wake-word engine DLLs by vendor GUID.
#include "core/wakeword/i_wov_engine_dll_wrapper.h"
#include "platform/types.h"
#include "quorane/configuration_blobs.h"

class IWweDllTable {
public:
    virtual ~IWweDllTable() = default;
    // The DLL of the entry's VaVendorId, loaded on first use. 0 with *wrapper
    // set (the table keeps ownership), or a failure with *wrapper untouched.
    virtual NTSTATUS Get(const QvConfigEntry& entry, IWoVEngineDllWrapper** wrapper) = 0;
};
