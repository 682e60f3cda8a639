#include "core/preprocessing/pp_module_factory.h"

#include <cstddef>
#include <cstring>

#include "platform/software_tracing.h"

QV_TRACE_FILE();

PpModuleFactory::PpModuleFactory(std::unique_ptr<IPreprocessingWrapperFactory>&& wrappers,
                                 std::unique_ptr<ParameterHandlerFactory>&& handlerFactory,
                                 ICircularBufferFactory* rings, ISettingsProvider* settings,
                                 IDiagnosticsFactory* diagnostics)
    : wrappers_(std::move(wrappers)),
      handlerFactory_(std::move(handlerFactory)),
      rings_(rings),
      diagnostics_(diagnostics),
      settings_(settings)
{
}

NTSTATUS PpModuleFactory::Create(WovCircularBuffer* capture, const tWAVEFORMATEX* /*captureFormat*/,
                                 const tWAVEFORMATEX* outputFormat, const uint8_t* headerBytes,
                                 const WovFormatDescriptor* descriptor, const QvConfigEntry* entry,
                                 IErrorSink* errorSink, const void* micGeometry, IParameterHandlerRegistry* registry,
                                 std::unique_ptr<PpModule>* out)
{
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModuleFactory::Create: entry");
    if (capture == nullptr || outputFormat == nullptr || headerBytes == nullptr || descriptor == nullptr ||
        entry == nullptr || out == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "PpModuleFactory::Create: missing argument");
        return STATUS_INVALID_PARAMETER;
    }
    // The entry is a packed record in a configuration block.
    const auto* entryBytes = reinterpret_cast<const uint8_t*>(entry);
    GUID vendor;
    std::memcpy(&vendor, entryBytes + offsetof(QvConfigEntry, VaVendorId), sizeof(vendor));
    uint64_t dataLength = 0;
    std::memcpy(&dataLength, entryBytes + offsetof(QvConfigEntry, DataLength), sizeof(dataLength));

    std::unique_ptr<MemoryBlock> topology;
    PreProcDllWrapper* wrapper = nullptr;
    NTSTATUS status = wrappers_->GetWrapper(vendor, &wrapper);
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    if (NT_SUCCESS(status)) {
        if (dataLength != 0) {
            data = entryBytes + offsetof(QvConfigEntry, Data);
            size = dataLength;
        } else {
            const uint16_t micChannels = descriptor->MicChannels;
            const uint8_t aec = descriptor->HavePp != 0 ? 1 : 0;
            status = wrappers_->GetTopology(vendor, &micChannels, &aec, &topology);
            if (NT_SUCCESS(status) && topology) {
                data = topology->Data();
                size = topology->Size();
            }
        }
    }
    std::unique_ptr<ICircularBuffer> ring;
    if (NT_SUCCESS(status)) {
        // Room for one chunk more than BufferSeconds, as the capture ring has:
        // a run leaves less than a chunk of capture unread, which comes out
        // ahead of the next request, and a request as long as BufferSeconds
        // must still fit behind it.
        const uint64_t chunkBytes = uint64_t{outputFormat->nAvgBytesPerSec / 100} * headerBytes[1];
        status = rings_->CreateRingBufferWithRoom(static_cast<uint64_t>(headerBytes[0]), outputFormat, chunkBytes,
                                                  &ring);
    }
    if (NT_SUCCESS(status)) {
        // The capture ring's metadata is read when a burst needs it, never cached.
        auto engine = std::make_unique<PpEngine>(
            wrapper, vendor, settings_->GetBurstProcessingMask(),
            [capture]() -> const KalvoSpeechMetadataEx& { return capture->GetMetadata(); });
        *out = std::make_unique<PpModule>(static_cast<ICircularBuffer*>(capture), std::move(ring), std::move(engine),
                                          errorSink, handlerFactory_.get(), registry, diagnostics_);
        const uint16_t outChannels = outputFormat->nChannels;
        const uint8_t bytesPerSample = static_cast<uint8_t>(outputFormat->wBitsPerSample / 8);
        const uint32_t chunk10ms = headerBytes[1];
        uint32_t latencyMs = 0;
        status = (*out)->Initialize(data, &size, descriptor, &outChannels, &bytesPerSample, &chunk10ms, micGeometry,
                                    &latencyMs);
    }
    // The library configuration was needed only during Initialize.
    topology.reset();
    QV_TRACE(TRACE_LEVEL_INFORMATION, "PpModuleFactory::Create: status 0x%08X", status);
    return status;
}
