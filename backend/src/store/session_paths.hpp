// Session folders under the media root: names made from session labels,
// Finder-style collision names, and lazy allocation through the index.
#pragma once

#include <filesystem>
#include <string>

namespace zelko {

class SessionIndex;
struct Folders;

// Label -> folder name: trims, turns / : \ " < > | and control characters
// into "-", collapses white space (tabs and newlines included) to one space,
// drops trailing full stops; empty results give "Untitled Session".
std::string sanitize_label(const std::string& label);

// `parent`/`label` when nothing exists there, else the first free
// "label (2)", "label (3)", ...
std::filesystem::path next_free_folder(const std::filesystem::path& parent,
                                       const std::string& label);

// Why a request naming a session that is not stored makes nothing for it.
inline constexpr const char* kNoStoredSession =
    "This session is not stored on this computer (it may have been deleted), so nothing was made for it.";

// The session's folder (with "reels", "exports" and "reels/.base"),
// allocated at first use from the session's current label. When the indexed
// folder had gone missing, a warning names the old and the new folder.
// Throws StatusError 404 (kNoStoredSession), creating nothing, for an
// identifier of no stored session.
std::filesystem::path session_dir(SessionIndex& index, const Folders& folders,
                                  const std::string& session_id);

// Python-style quoted text ('Moab', "it's"), as used in log messages.
std::string quoted(const std::string& text);

}  // namespace zelko
