// Files that moved: a session whose footage and tracks went to another
// folder (a renamed card folder, a new drive) finds them again there.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/folders.hpp"
#include "core/json.hpp"
#include "media/ffmpeg_tools.hpp"

namespace zelko {

// Looks for the session's unreachable clips (analysed or pending) and
// tracks in `folder` and the folders below it (four levels; hidden ones
// skipped): by file name, and where several files carry it, the one of the
// same recording: a clip of the stored length, a track of the stored first
// and last points (within a second). Every mention of a found file's old
// path in the session (its result, angles of other moments, the sound sync,
// the track record) takes the new path, as does any other unreachable path
// the session holds in a folder whose found files all went to one new
// folder, when it is there at the same place. The session is stored.
// Returns {"found": [{"from", "to"}], "still_missing": [paths]} for the
// clips, {"found_tracks", "missing_tracks"} alike for the tracks; nothing
// when there is no such session. Throws StatusError 422 when `folder` is
// not a folder on this computer (core/media_path: a path with a NUL
// character names none).
std::optional<Json> relink_session(const FfmpegTools& tools, const Folders& folders, const std::string& session_id,
                                   const std::string& folder);

// Replaces every string of `doc` (at any depth) equal to a key of
// `moved` with its value. Returns how many it replaced.
size_t replace_paths(Json& doc, const std::map<std::string, std::string>& moved);

}  // namespace zelko
