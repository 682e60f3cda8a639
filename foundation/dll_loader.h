#pragma once
// The loader over the platform's dynamic-library functions.
#include "foundation/i_dll_loader.h"

class DllLoader : public IDllLoader {
public:
    DWORD LoadDll(const std::wstring& path, DWORD flags, HMODULE* module) override;
    DWORD GetFunctionAddress(HMODULE module, const std::string& name, FARPROC* address) override;
    // A null module is not loaded: nothing to do.
    DWORD FreeDll(HMODULE module) override;
};
