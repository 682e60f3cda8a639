#pragma once
// Counts the loads and unloads of one engine DLL in the control library: a
// static object of the DLL notes the load when the DLL is loaded and the
// unload when it goes. At the load it also takes the vendor GUID scripted for
// the variant, when there is one.
#include <string>

#include "platform/types.h"

namespace engine_control {

template <typename EngineScript, void (*NoteLoad)(const std::string&), void (*NoteUnload)(const std::string&),
          EngineScript (*GetEngineScript)(const std::string&)>
class LoadNotice {
public:
    // vendorId keeps its value unless the variant's script names another.
    LoadNotice(const char* variant, GUID& vendorId) : variant_(variant)
    {
        NoteLoad(variant_);
        if (const auto scripted = GetEngineScript(variant_).vendorId; scripted.has_value()) {
            vendorId = *scripted;
        }
    }
    ~LoadNotice() { NoteUnload(variant_); }
    LoadNotice(const LoadNotice&) = delete;
    LoadNotice& operator=(const LoadNotice&) = delete;

private:
    const char* variant_;
};

} // namespace engine_control
