// The events of an analysis job's stream, as the page reads them:
// "analysis" (a clip's phase), "result" (a clip analysed, or failed),
// "thumbnail", "telemetry_update", "warning", "done" and "error".
#pragma once

#include <string>

#include "core/failure_code.hpp"
#include "core/json.hpp"

namespace zelko {

// "analysis": {"clip", "index", "phase", "total"} plus the members of
// `extra` (elapsed seconds, chunk numbers, sizes).
Json analysis_phase_event(const std::string& clip, size_t index, size_t total, const char* phase,
                          const Json& extra = Json::object());

// "result" of a clip that could not be analysed: empty lists and its error;
// the dead zones and filler lists only when the analysis itself failed
// (not the upload).
Json failed_result_event(const std::string& clip, size_t index, const std::string& video_path, const Json& video_info,
                         const std::string& error, bool analysis_failed);

// "result" of an analysed clip: {"clip", "index"} and the result's members,
// its highlights and speech without stills (they follow as "thumbnail"
// events).
Json result_event(const std::string& clip, size_t index, const Json& result);

// "thumbnail": a still of a highlight, a speech moment or a filler range.
Json thumbnail_event(const std::string& clip, const std::string& timecode, const std::string& list,
                     const std::string& filename);

// "telemetry_update": the clip's highlights after the telemetry milestones
// were merged, without stills.
Json telemetry_update_event(const std::string& clip, const std::string& video_path, const Json& highlights);

// "warning": {"message"} and the "clip" it concerns when there is one:
// something left out (a clip's telemetry, a capability, a step over the
// whole ride) while the analysis goes on to store its session.
Json warning_event(const std::string& message, const std::string& clip = "");

// "error": {"message", "category", "countable", "code"} (a countable error
// counts against the rider's analyses; the code is its FailureCode name).
Json error_event(const std::string& message, const std::string& category, bool countable, FailureCode code);

// A list of entries without their "thumbnail" members.
Json without_thumbnails(const Json& list);

}  // namespace zelko
