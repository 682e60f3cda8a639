#pragma once
// The platform's dynamic-library calls behind one small interface, so that
// the wrapper's logic can run against another loader. Every operation
// answers the platform's error code, 0 on success.
#include <string>

#include "platform/types.h"

class IDllLoader {
public:
    virtual ~IDllLoader() = default;
    virtual DWORD LoadDll(const std::wstring& path, DWORD flags, HMODULE* module) = 0;
    virtual DWORD GetFunctionAddress(HMODULE module, const std::string& name, FARPROC* address) = 0;
    virtual DWORD FreeDll(HMODULE module) = 0;
};
