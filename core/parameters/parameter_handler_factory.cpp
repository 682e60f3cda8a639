/*
 * Asks the engine how many parameter contexts it has and makes a ModuleParameterHandler for each
 * one whose id can be read. A failed or excessive count yields an empty list and an error status,
 * whereas trouble with a single context only leaves that context out. Success therefore does not
 * prove that the list is complete. The handlers keep the raw engine pointer, so the engine must
 * stay alive as long as they are used.
 */
#include "core/parameters/parameter_handler_factory.h"

#include <exception>

#include "core/parameters/module_parameter_handler.h"
#include "platform/software_tracing.h"

QV_TRACE_FILE();

namespace {

// Far beyond the few parameter contexts a library has; a count above it is
// no count, and would hold the configuration thread for ages. Compared as the
// loop below compares: a count negative as a signed number makes no handler.
constexpr int32_t kMaxParameterContexts = 1024;

} // namespace

NTSTATUS ParameterHandlerFactory::CreateHandlers(PpEngine* engine,
                                                 std::vector<std::unique_ptr<ParameterHandler>>* handlers)
{
    if (engine == nullptr || handlers == nullptr) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ParameterHandlerFactory::CreateHandlers: no engine or no handler list");
        return STATUS_INVALID_PARAMETER;
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ParameterHandlerFactory::CreateHandlers: engine %!GUID!",
             engine->GetModuleId());
    // Destroys the handlers of an earlier call even if this one fails later, so raw pointers to
    // them must be given up beforehand. The null-argument return above leaves the list as it was.
    handlers->clear();

    NTSTATUS status = STATUS_SUCCESS;
    uint32_t count = 0;
    const int32_t result = engine->GetContextCount(&count);
    if (result != 0) {
        QV_TRACE(TRACE_LEVEL_ERROR, "ParameterHandlerFactory::CreateHandlers: GetContextCount failed, result %d",
                 result);
        status = STATUS_UNSUCCESSFUL;
    } else if (static_cast<int32_t>(count) > kMaxParameterContexts) {
        // A count of 1024 still passes; 1025 is refused as a whole, not cut down to the limit.
        QV_TRACE(TRACE_LEVEL_ERROR,
                 "ParameterHandlerFactory::CreateHandlers: the library reports %u contexts, more than %d: none used",
                 count, kMaxParameterContexts);
        status = STATUS_UNSUCCESSFUL;
    } else {
        QV_TRACE(TRACE_LEVEL_INFORMATION, "ParameterHandlerFactory::CreateHandlers: %u contexts", count);
        // A count of 0xFFFFFFFF is -1 here: it passes the limit test, the loop body does not run,
        // and the result is an empty list with STATUS_SUCCESS.
        for (int32_t index = 0; index < static_cast<int32_t>(count); ++index) {
            GUID id = GUID_NULL;
            const int32_t idResult = engine->GetContextId(static_cast<uint32_t>(index), &id);
            if (idResult != 0) {
                QV_TRACE(TRACE_LEVEL_WARNING,
                         "ParameterHandlerFactory::CreateHandlers: no id for context %d, result %d", index, idResult);
                // After a skip, list positions no longer equal context indices: if context 1 of 0,
                // 1 and 2 has no id, the second handler belongs to context 2.
                continue;
            }
            QV_TRACE(TRACE_LEVEL_INFORMATION, "ParameterHandlerFactory::CreateHandlers: context %d is %!GUID!", index,
                     id);
            // Both the allocation and the push_back can throw, for instance std::bad_alloc.
            // Catching inside the loop keeps the handlers made so far and lets the next context be
            // tried.
            try {
                handlers->push_back(std::make_unique<ModuleParameterHandler>(id, engine));
            } catch (const std::exception& failure) {
                QV_TRACE(TRACE_LEVEL_ERROR, "ParameterHandlerFactory::CreateHandlers: context %d: %s", index,
                         failure.what());
            }
        }
    }
    QV_TRACE(TRACE_LEVEL_INFORMATION, "ParameterHandlerFactory::CreateHandlers: status 0x%08X, %llu handlers", status,
             static_cast<unsigned long long>(handlers->size()));
    return status;
}
