#pragma once
// The text of a status record, for information-level traces.
#include <string>

#include "quorane/verify_status.h"

std::wstring VerifyStatusToString(const VerifyStatusRecord& record);
