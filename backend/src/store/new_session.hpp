// The document an analysis stores as a new session, and the stills that
// reach it after it was stored.
#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"

namespace zelko {

// A session id from this computer's local time: "YYYYmmdd-HHMMSS".
std::string local_session_id();

// This computer's local time as ISO 8601 without zone, with microseconds
// when they are not zero.
std::string local_iso_now();

struct AnalysedSession {
  std::string id;
  std::optional<std::string> name;  // the rider's; empty or none: the folder of the first clip
  std::string sport;
  std::string analyzer;
  size_t clip_count = 0;  // clips analysed, failed ones included
  Json results = Json::array();
  Json token_usage = Json::object();
  Json tracks = Json::array();  // the rider's tracks, stored only when there are any
  Json sync = nullptr;          // clips lined up by their sound, stored only when found
  Json warnings = Json::array(); // what the analysis went without (sentences), stored only when there are any
  Json failed = Json::array();  // failed_clip_record()s, stored only when there are any
};

// What a session keeps of a clip that could not be analysed:
// {"video_path", "clip", "error"} (why, in a sentence).
Json failed_clip_record(const std::string& video_path, const std::string& clip, const std::string& error);

// Adds `failed` (failed_clip_record()s) to the session's "failed_clips"; a
// clip that failed before keeps only its newest record.
void add_failed_clips(Json& doc, const Json& failed);

// {"id", "label", "sport", "analyzer", "created" (local time now),
// "clip_count", "results", "story": null, "token_usage"}, and "tracks",
// "sync", "warnings" and "failed_clips" when the analysis had any. The label is the
// given name, else the folder name of the first result's clip, else
// "unknown".
Json new_session_document(const AnalysedSession& session);

// Sets the session's "clip_count" (clips analysed) and, while some clips
// wait to be analysed, "clip_total" right after it (where a listing that
// reads only the document's head finds it); without waiting clips there is
// no "clip_total". Other keys keep their order.
void set_clip_counts(Json& doc, size_t analysed, size_t total);

// Copies the "thumbnail" of every highlight, speech and filler entry of
// `results` onto the entry at the same place in `stored` (a session's
// "results"), where both are there.
void copy_thumbnails(const Json& results, Json& stored);

}  // namespace zelko
