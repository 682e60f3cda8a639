#pragma once
// Turns one configuration into a processing graph: a capture ring, one
// preprocessing module per vendor, one speaker-identification module per
// phrase that has one, one wake-word module per phrase, the links that feed
// each phrase from its preprocessing ring, and the pipeline that takes it all
// over. Owns what outlives every graph: the result waiter, the reference
// buffer and the factories. Takes no lock: it runs while no pipeline exists.
#include <functional>
#include <memory>
#include <vector>

#include "core/buffers/i_circular_buffer_factory.h"
#include "core/buffers/verify_data_parser_factory.h"
#include "core/diagnostics/i_kpd_statistics_factory.h"
#include "core/parameters/parameter_handler_registry.h"
#include "core/pipeline/i_module_graph_builder.h"
#include "core/preprocessing/pp_module.h"
#include "core/preprocessing/pp_module_factory.h"
#include "core/reference/reference_buffer.h"
#include "core/results/verification_result_waiter.h"
#include "core/speakerid/sid_module.h"
#include "core/speakerid/speaker_id_module_factory.h"
#include "core/wakeword/i_wwe_module.h"
#include "core/wakeword/wwe_module_factory.h"
#include "foundation/module_logger_factory.h"

class ModuleGraphBuilder : public IModuleGraphBuilder {
public:
    // ringFactory is borrowed; everything else is taken over. Without a
    // speaker-identification factory every build fails.
    ModuleGraphBuilder(ICircularBufferFactory* ringFactory, std::unique_ptr<VerificationResultWaiter>&& waiter,
                       std::unique_ptr<ReferenceBuffer>&& referenceBuffer, std::unique_ptr<PpModuleFactory>&& ppFactory,
                       std::unique_ptr<WweModuleFactory>&& wweFactory,
                       std::unique_ptr<SpeakerIdModuleFactory>&& sidFactory,
                       std::unique_ptr<SharedSrc::ModuleLoggerFactory>&& moduleLoggers,
                       std::unique_ptr<VerifyDataParserFactory>&& parserFactory,
                       std::unique_ptr<IKpdStatisticsFactory>&& statisticsFactory);
    ~ModuleGraphBuilder() override;

    ModuleGraphBuilder(const ModuleGraphBuilder&) = delete;
    ModuleGraphBuilder& operator=(const ModuleGraphBuilder&) = delete;

    NTSTATUS Build(const QvConfiguration& configuration, const void* micGeometry, ParameterHandlerRegistry* registry,
                   IDiagnosticsFactory* diagnostics, std::unique_ptr<VerificationPipeline>* pipeline) override;

private:
    using EntryCallback = std::function<NTSTATUS(const QvConfigEntry& entry)>;

    NTSTATUS BuildGraph(const QvConfiguration& configuration, const void* micGeometry,
                        ParameterHandlerRegistry* registry, IDiagnosticsFactory* diagnostics,
                        std::unique_ptr<VerificationPipeline>* pipeline);
    NTSTATUS BuildPpModules(const QvConfiguration& configuration, WovCircularBuffer* captureRing,
                            const void* micGeometry, ParameterHandlerRegistry* registry);
    NTSTATUS BuildSidModules(const QvConfiguration& configuration);
    NTSTATUS BuildWweModules(const QvConfiguration& configuration);
    NTSTATUS LinkModules(const QvConfiguration& configuration);
    static NTSTATUS ForEachEntryOfSubstage(const QvConfiguration& configuration, const GUID& substage,
                                           const EntryCallback& callback);
    bool Connect(IDataProcessingModule* module, PpModule* ppModule);
    PpModule* FindPpModule(const GUID& vendor) const;
    IWweModule* FindWweModule(const GUID& phrase) const;
    SidModule* FindSidModule(const GUID& phrase) const;
    void ClearModules();

    ICircularBufferFactory* const ringFactory_;
    std::unique_ptr<VerificationResultWaiter> waiter_;
    std::unique_ptr<ReferenceBuffer> referenceBuffer_;
    std::unique_ptr<PpModuleFactory> ppFactory_;
    std::unique_ptr<WweModuleFactory> wweFactory_;
    std::unique_ptr<SpeakerIdModuleFactory> sidFactory_;
    std::unique_ptr<SharedSrc::ModuleLoggerFactory> moduleLoggers_;
    std::unique_ptr<VerifyDataParserFactory> parserFactory_;
    std::unique_ptr<IKpdStatisticsFactory> statisticsFactory_;
    std::vector<std::unique_ptr<PpModule>> ppModules_;
    std::vector<std::unique_ptr<IWweModule>> wweModules_;
    std::vector<std::unique_ptr<SidModule>> sidModules_;
};
