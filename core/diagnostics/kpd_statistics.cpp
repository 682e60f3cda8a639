/*
 * Collects the speech metadata and the verify record of one verification and writes both as a
 * single log line. OnMetadata keeps the latest metadata, OnStatus decides which record stays, and
 * Flush writes the line and empties everything for the next round. The destructor flushes too, so
 * the logger must outlive the recorder.
 */
#include "core/diagnostics/kpd_statistics.h"

#include <cstddef>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>

#include "foundation/log_level.h"
#include "foundation/text_conversion.h"
#include "platform/clocks.h"

namespace {

// Ticks of the performance counter, not a time of day.
int64_t ReadCounter()
{
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

// The record is packed: its GUIDs are copied out before a reference is bound
// to them.
std::string GuidText(const VerifyStatusRecord& record, size_t offset)
{
    GUID id;
    std::memcpy(&id, reinterpret_cast<const uint8_t*>(&record) + offset, sizeof(id));
    return WStringToUtf8(GuidToWString(id));
}

} // namespace

KpdStatistics::KpdStatistics(OZLLogger::ILogger* logger) : logger_(logger) {}

KpdStatistics::~KpdStatistics()
{
    Flush();
}

void KpdStatistics::OnMetadata(const KalvoSpeechMetadataEx& metadata)
{
    std::memcpy(&metadata_, &metadata, sizeof(metadata_));
    hasData_ = true;
}

void KpdStatistics::OnStatus(const VerifyStatusRecord& record)
{
    const uint32_t newStatus = record.VerifyStatus.Status;
    const float newScore = record.VerifyStatus.KpScoreResult;
    const uint32_t keptStatus = record_.VerifyStatus.Status;
    const float keptScore = record_.VerifyStatus.KpScoreResult;
    // Without a kept record the zero-filled one must not win over the first
    // real report.
    const bool haveRecord = endCounter_ != 0;
    // With equal statuses and a kept score of 0.8, a new 0.6 or 0.8 leaves the old record and 0.9
    // replaces it. A different status replaces it whatever the score.
    const bool keep = haveRecord && newStatus == keptStatus && !(newScore > keptScore);
    if (!keep) {
        std::memcpy(&record_, &record, sizeof(record_));
    }
    // Moves on even when the older record stays, so TimeEnd tells when the last report came, not
    // the best one.
    endCounter_ = ReadCounter();
    hasData_ = true;
}

void KpdStatistics::Flush()
{
    if (!hasData_) {
        return;
    }
    // Only metadata was given: the time of the flush stands in for the end, and the record's
    // fields print as zeros.
    if (endCounter_ == 0) {
        endCounter_ = ReadCounter();
    }

    const KalvoSpeechMetadataEx& metadata = metadata_;
    const _Kalv_QV_Verify_Status& status = record_.VerifyStatus;
    std::ostringstream line;
    // Keeps the decimal point and ungrouped digits whatever the global locale is.
    line.imbue(std::locale::classic());
    line << "Kpd statistics: "
         << "Time: " << static_cast<int64_t>(metadata.PerfCounter) << ", TimeEnd: " << endCounter_
         << ", Result: " << static_cast<uint32_t>(status.Status)
         << ", KpId1: " << static_cast<uint16_t>(metadata.SpkIdData.KPId)
         << ", KpScore1: " << static_cast<int16_t>(metadata.SpkIdData.KPScore)
         << ", KpId2: " << static_cast<unsigned>(status.ConfigId)
         << ", KpScore2: " << static_cast<float>(status.KpScoreResult)
         << ", SvId: " << static_cast<unsigned>(status.SpeakerId)
         << ", SvScore: " << static_cast<float>(status.SvScoreResult)
         << ", Channel: " << static_cast<unsigned>(status.Channel)
         << ", AssistantGUID: " << GuidText(record_, offsetof(VerifyStatusRecord, DetetedVaPhraseId))
         << ", WoVEVendorGUID: " << GuidText(record_, offsetof(VerifyStatusRecord, DetectedVaId));

    // Passed as an argument, never as the format: the text is data.
    const uint32_t level = OZLLogger::kLogLevelStatistics;
    logger_->Log(level, "%s", line.str().c_str());

    std::memset(&metadata_, 0, sizeof(metadata_));
    std::memset(&record_, 0, sizeof(record_));
    // Back to 0, which makes OnStatus accept the first record of the next round whatever its
    // score.
    endCounter_ = 0;
    hasData_ = false;
}
