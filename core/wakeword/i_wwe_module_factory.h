#pragma once
// Builds the wake-word module of one phrase with its engine instance and tracker.
#include <memory>

#include "core/results/i_verify_status_sink.h"
#include "core/wakeword/i_wwe_module.h"
#include "platform/types.h"
#include "quorane/configuration_blobs.h"

class IWweModuleFactory {
public:
    virtual ~IWweModuleFactory() = default;
    // entry: the phrase's wake-on-voice container entry; sink: where its
    // reports go; formats: the configuration's four formats. On success
    // *module holds the new module (a module held before is destroyed).
    virtual NTSTATUS Create(const QvConfigEntry& entry, IVerifyStatusSink* sink, const tWAVEFORMATEX (&formats)[4],
                            std::unique_ptr<IWweModule>* module) = 0;
};
