#pragma once
// The folder of an already-loaded module, from which the engine DLLs beside
// it are loaded.
#include <string>

// The module's full path without its file name, keeping the separator before
// it. Throws std::runtime_error when the module is not loaded or its path
// cannot be read.
std::wstring GetModuleFolder(const wchar_t* moduleName);
