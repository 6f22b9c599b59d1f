// Helpers over the shared result records (clip results, highlights, speech,
// story beats). Records are dynamic documents; every reader here tolerates
// missing keys and values of the wrong type. All functions are pure.
#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"

namespace zelko {

// Moments closer than this many seconds are the same moment (duplicates of
// overlapping chunks, a milestone beside a highlight).
inline constexpr double DEDUP_WINDOW_SEC = 10;

// The clip name of a clip result: `clip` when it is a non-empty string, else
// the base name of `video_path` (extension included), else "".
std::string clip_name_of(const Json& result);

// The text under `key` of an object, or `fallback` when `obj` is not an
// object or the value is missing or not text. Never throws.
std::string text_member(const Json& obj, const char* key, const std::string& fallback = "");

// Base name of a path ("/a/b/GX010234.MP4" -> "GX010234.MP4").
std::string base_name(const std::string& path);

// The seconds of the timecode text under `key` (0 when missing, not text or
// malformed).
double timecode_seconds(const Json& record, const char* key);

// A moment's start (`timecode`) and end (`end_timecode`, or the start when
// the end is missing or empty), in seconds.
double moment_start(const Json& moment);
double moment_end(const Json& moment);

// The moment of a list (a clip's "highlights" or "speech") that a route is
// asked about: the first whose `timecode` is `timecode` and, when
// `end_timecode` is given, whose `end_timecode` is that too. Every route
// that changes a moment finds it this way. nullptr when none is.
Json* find_moment(Json& moments, const std::string& timecode, const std::optional<std::string>& end_timecode);
const Json* find_moment(const Json& moments, const std::string& timecode,
                        const std::optional<std::string>& end_timecode = std::nullopt);

// Truth of a loosely typed value: true, non-zero numbers, non-empty text,
// lists and objects.
bool is_truthy(const Json& value);

// The mark of a moment filmed by several cameras whose lead the rider chose:
// exports show it from there, whatever the shape of their picture.
inline constexpr const char* kRiderAngleKey = "angle_chosen";
bool rider_chose_angle(const Json& moment);

// Removes every key that begins with "_" from an object (not recursively:
// internal keys live on the record itself). Non-objects are left alone.
void strip_internal_keys(Json& record);

// A score value as an integer: integers as they are, other numbers rounded
// half to even, numeric strings ("7", " 7.6 ") read the same way, true as 1;
// anything else (null, false, other text, arrays) as 0.
long long level_value(const Json& value);

// The level of a moment (1 to 11), the one reading every part of the app
// shares: `excitement` when it reads as non-zero, else `zelko_level`, else 0
// (testcases/moment_level.json pins it for both languages).
long long moment_level(const Json& moment);

// Every highlight and speech record of a session's results (or of a clip
// result) gets a stable `id` when it has none: "m" and ten hex digits of
// its clip, list, times and category, so an older session given its ids on
// each load gets the same ones until they are stored. Ids already present
// stay; a repeat of one taken earlier in the session gets a fresh one.
// Returns how many ids were given.
size_t give_moment_ids(Json& session_or_result);

// The highlight or speech record of a session's results with this id, and
// the clip result holding it (both nullptr when none has it).
struct MomentRecord {
  const Json* result = nullptr;
  const Json* moment = nullptr;
  bool speech = false;
};
MomentRecord find_moment_by_id(const Json& session, const std::string& id);

}  // namespace zelko
