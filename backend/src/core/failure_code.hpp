// The stable names of the ways a job or a request fails. Every job "error"
// event and every refused request carries one as "code" beside its
// sentence, so that the interface decides on the name and never on the
// words (which may change, or be translated).
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace zelko {

enum class FailureCode {
  kCancelled,        // the rider (or the service stopping) cancelled the job
  kNoAiKey,          // the AI service has no key to use and no relay to go through
  kNotSignedIn,      // the relay needs a signed-in rider
  kDiskFull,         // no space left where the result goes
  kClipMissing,      // a clip that cannot be found (moved, deleted, drive unplugged)
  kUnreadableMedia,  // a file that is there but is no video (or audio) that can be read
  kNotFound,         // the thing asked for does not exist (session, job, file)
  kInvalidRequest,   // the request cannot be served as asked
  kTooLarge,         // the request is larger than the service reads
  kConflict,         // the thing is busy or already done (a finished job, nothing waiting)
  kForbidden,        // the caller may not ask this
  kInternal,         // anything else: a fault of ours or of a program we run
};

inline constexpr std::array kFailureCodes = {
    FailureCode::kCancelled,   FailureCode::kNoAiKey,         FailureCode::kNotSignedIn, FailureCode::kDiskFull,
    FailureCode::kClipMissing, FailureCode::kUnreadableMedia, FailureCode::kNotFound,    FailureCode::kInvalidRequest,
    FailureCode::kTooLarge,    FailureCode::kConflict,        FailureCode::kForbidden,   FailureCode::kInternal,
};

// Its name as sent: lower-case snake case ("no_ai_key"), never changed.
const char* failure_code_name(FailureCode code);

// The code of that name, or nothing.
std::optional<FailureCode> failure_code_named(std::string_view name);

// What a refusal with that HTTP status is when nothing more is said: 401
// not_signed_in, 403 forbidden, 404 not_found, 409 conflict, 413 and 431
// too_large, 507 disk_full, other 4xx invalid_request, anything else internal.
FailureCode failure_code_for_status(int status);

}  // namespace zelko
