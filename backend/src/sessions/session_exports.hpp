// A session's finished exports: the videos and timelines its exports
// folder holds, for the rider to find, play and show in their folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/contained_file.hpp"
#include "core/json.hpp"

namespace zelko {

class SessionIndex;
struct Folders;

// How many exports one listing answers unless told otherwise, and at most.
inline constexpr std::size_t kExportsPageSize = 200;
inline constexpr std::size_t kMaxExportsPageSize = 1000;

// The finished exports of a stored session, newest first, `limit` of them
// from `offset` on: {"session_id", "folder", "exports": [{name, path, kind
// ("video" or "timeline"), size_mb, modified (seconds since the epoch)}],
// "total" (all of them), "offset", "limit"}. Files being written (hidden
// work files), links and anything whose real path leaves the session's
// folder are not listed. Nothing for an id that names no stored session.
std::optional<Json> session_exports(SessionIndex& index, const Folders& folders, const std::string& session_id,
                                    std::size_t offset = 0, std::size_t limit = kExportsPageSize);

// One listed export by its file name, for playing it, and the session's
// folder it must stay inside; nothing for a name that is not a finished
// export of that session (a path, a hidden file, a file of another kind, a
// link, a file reached through a link out of the session's folder).
std::optional<ContainedFile> session_export_file(SessionIndex& index, const Folders& folders,
                                                 const std::string& session_id, const std::string& name);

// The media type an export is served with.
std::string export_content_type(const std::filesystem::path& file);

}  // namespace zelko
