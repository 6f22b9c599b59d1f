// A session's finished exports: the videos and timelines its exports
// folder holds, for the rider to find, play and show in their folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace zelko {

class SessionIndex;
struct Folders;

// The finished exports of a stored session, newest first: name, path,
// kind ("video" or "timeline"), size_mb and modified (seconds since the
// epoch). Files being written (hidden work files) are not listed. Nothing
// for an id that names no stored session.
std::optional<Json> session_exports(SessionIndex& index, const Folders& folders, const std::string& session_id);

// One listed export by its file name, for playing it; nothing for a name
// that is not a finished export of that session (a path, a hidden file, a
// file of another kind).
std::optional<std::filesystem::path> session_export_file(SessionIndex& index, const Folders& folders,
                                                         const std::string& session_id, const std::string& name);

// The media type an export is served with.
std::string export_content_type(const std::filesystem::path& file);

}  // namespace zelko
