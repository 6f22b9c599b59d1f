/*
 * Turns failure codes into the names sent out and back again, and HTTP statuses into codes. The
 * switch in failure_code_name is the one table of names: failure_code_named walks kFailureCodes
 * and compares against it, so a code left out of that array can be sent but not read back.
 */
#include "core/failure_code.hpp"

namespace zelko {

const char* failure_code_name(FailureCode code) {
  switch (code) {
    case FailureCode::kCancelled: return "cancelled";
    case FailureCode::kNoAiKey: return "no_ai_key";
    case FailureCode::kNotSignedIn: return "not_signed_in";
    case FailureCode::kDiskFull: return "disk_full";
    case FailureCode::kClipMissing: return "clip_missing";
    case FailureCode::kUnreadableMedia: return "unreadable_media";
    case FailureCode::kNotFound: return "not_found";
    case FailureCode::kInvalidRequest: return "invalid_request";
    case FailureCode::kTooLarge: return "too_large";
    case FailureCode::kConflict: return "conflict";
    case FailureCode::kForbidden: return "forbidden";
    case FailureCode::kInternal: return "internal";
  }
  // Reached only by a value outside the enumeration.
  return "internal";
}

std::optional<FailureCode> failure_code_named(std::string_view name) {
  for (const FailureCode code : kFailureCodes) {
    if (name == failure_code_name(code)) return code;
  }
  return std::nullopt;
}

FailureCode failure_code_for_status(int status) {
  switch (status) {
    case 401: return FailureCode::kNotSignedIn;
    case 403: return FailureCode::kForbidden;
    case 404: return FailureCode::kNotFound;
    case 409: return FailureCode::kConflict;
    case 413:
    case 431: return FailureCode::kTooLarge;
    case 507: return FailureCode::kDiskFull;
    // 400 or 422 gives invalid_request; 500, and equally 200 or 0, gives internal.
    default: return status >= 400 && status <= 499 ? FailureCode::kInvalidRequest : FailureCode::kInternal;
  }
}

}  // namespace zelko
