// Clips that moved: a session whose footage went to another folder (a
// renamed card folder, a new drive) finds it again there.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/folders.hpp"
#include "core/json.hpp"
#include "media/ffmpeg_tools.hpp"

namespace zelko {

// Looks for the session's unreachable clips in `folder` and the folders
// below it (four levels; hidden ones skipped): by file name, and where
// several files carry it, the one whose length matches the clip's stored
// one. Every mention of a found clip's old path in the session (its result,
// angles of other moments, the sound sync) takes the new path, and the
// session is stored. Returns {"found": [{"from", "to"}], "still_missing":
// [paths]}; nothing when there is no such session. Throws StatusError 422
// when `folder` is not a folder on this computer (core/media_path: a path
// with a NUL character names none).
std::optional<Json> relink_session_clips(const FfmpegTools& tools, const Folders& folders,
                                         const std::string& session_id, const std::string& folder);

// Replaces every string of `doc` (at any depth) equal to a key of
// `moved` with its value. Returns how many it replaced.
size_t replace_paths(Json& doc, const std::map<std::string, std::string>& moved);

}  // namespace zelko
