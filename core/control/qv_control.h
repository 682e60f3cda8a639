#pragma once
// The controller: turns configurations into a processing graph and runs every
// other operation on the current pipeline. A configuration sent again
// unchanged (same MD5 digests) only resets the pipeline; any change rebuilds.
// Takes no lock of its own: its callers never overlap its operations.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/config/i_wov_configuration_parser.h"
#include "core/config/i_wov_configuration_store.h"
#include "core/control/i_md5_calc.h"
#include "core/control/i_qv_control.h"
#include "core/diagnostics/i_diagnostics_hub.h"
#include "core/diagnostics/performance_logger.h"
#include "core/parameters/parameter_handler_registry.h"
#include "core/pipeline/i_module_graph_builder.h"
#include "core/pipeline/verification_pipeline.h"
#include "foundation/memory_block.h"
#include "platform/types.h"

class QvControl : public IQvControl {
public:
    // {C7F81BC2-E369-4C1D-B2E2-4F7F192B0CA5}
    static constexpr GUID kModuleId = {0xC7F81BC2, 0xE369, 0x4C1D, {0xB2, 0xE2, 0x4F, 0x7F, 0x19, 0x2B, 0x0C, 0xA5}};

    // md5 and hub are borrowed and must outlive the controller.
    QvControl(std::unique_ptr<IWovConfigurationParser>&& parser, std::unique_ptr<IModuleGraphBuilder>&& builder,
              std::unique_ptr<IWovConfigurationStore>&& store, std::unique_ptr<ParameterHandlerRegistry>&& registry,
              IMD5Calc* md5, IDiagnosticsHub* hub);
    ~QvControl() override;

    QvControl(const QvControl&) = delete;
    QvControl& operator=(const QvControl&) = delete;

    NTSTATUS Arm(const SetArmedRecord* record) override;
    NTSTATUS Disarm(const SetArmedRecord* record) override;
    NTSTATUS Reset() override;
    NTSTATUS UpdateQvConfiguration(const uint8_t* data, uint64_t size) override;
    NTSTATUS UpdateMicGeoConfiguration(const uint8_t* data, uint64_t size) override;
    NTSTATUS UpdatePPConfiguration(const uint8_t* data, uint64_t size) override;
    NTSTATUS UpdateReferenceWovConfiguration(const uint8_t* data, uint64_t size) override;
    NTSTATUS UpdateWovConfiguration(const uint8_t* data, uint64_t size) override;
    NTSTATUS Verify(const uint8_t* input, uint64_t inputSize, uint8_t* output, uint64_t outputSize,
                    uint64_t* bytesReturned) override;
    NTSTATUS GetParameter(const uint8_t* request, uint64_t requestSize, uint8_t* reply, uint64_t replySize,
                          uint64_t* bytesReturned) override;

private:
    NTSTATUS ResetPipeline();
    // Carries out a reset that found the graph in an engine call, once the
    // graph is idle by deadline. False while the reset still waits; *status
    // is then untouched, else the reset's status (0 when none was pending).
    bool CarryOutPendingReset(const VerificationPipeline::Deadline& deadline, NTSTATUS* status);
    NTSTATUS ReloadConfiguration();
    NTSTATUS ApplyConfiguration(const QvConfiguration& configuration, const void* micGeometry);
    // False when a digest cannot be computed.
    bool ComputeDigests(const QvConfiguration& configuration, const void* micGeometry,
                        std::vector<std::vector<uint8_t>>* digests);

    bool ppConfigured_ = false;
    // A reset that the graph still owes: it stopped the workers from starting
    // engine calls, and the next Verify or GetParameter that finds the graph
    // idle carries it out before it does anything else. A new graph, or the
    // controller's end, makes it moot.
    bool resetPending_ = false;
    // The Flags of the configuration the current graph was built from: a
    // configuration answered busy leaves the diagnostics to them.
    uint8_t graphFlags_ = 0;
    std::vector<std::vector<uint8_t>> digests_;
    std::unique_ptr<IWovConfigurationParser> parser_;
    std::unique_ptr<IModuleGraphBuilder> builder_;
    std::unique_ptr<IWovConfigurationStore> store_;
    std::unique_ptr<MemoryBlock> geometry_;
    std::unique_ptr<VerificationPipeline> pipeline_;
    std::shared_ptr<PerformanceLogger> performanceLogger_;
    std::unique_ptr<ParameterHandlerRegistry> registry_;
    IDiagnosticsHub* const hub_;
    IMD5Calc* const md5_;
};
