// Session files: one JSON document per session in the sessions folder,
// named by the session identifier plus ".json", written with two-space
// indent and ASCII escapes.
//
// Every read-modify-write of a session file holds that session's lock, and
// every write replaces the file as a whole, so readers see the old or the
// new document, never a mix, and concurrent writers never lose each other's
// keys. Unknown keys and key order survive.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace zelko {

// The longest identifier whose file and temporary file names still fit the
// file system's 255 bytes (".<id>.json.<8 hex>.tmp").
inline constexpr std::size_t kMaxSessionIdBytes = 236;

// An identifier names a session file and nothing else: one that is empty or
// longer than kMaxSessionIdBytes, contains "/", "\" or a control character, or equals "." or
// "..", names no session.
bool is_valid_session_id(std::string_view session_id);

// The file of a session. REQUIRES: is_valid_session_id(session_id).
std::filesystem::path session_file(const std::filesystem::path& sessions_dir,
                                   const std::string& session_id);

// The session's document, or nothing when the identifier names no session,
// or the file is missing, unreadable or not JSON.
std::optional<Json> load_session_data(const std::filesystem::path& sessions_dir,
                                       const std::string& session_id);

// The document's non-empty `label`, else "Untitled Session".
std::string session_label(const Json& doc);

// session_label of the stored session's document ("Untitled Session" when
// there is none).
std::string label_for_session(const std::filesystem::path& sessions_dir,
                               const std::string& session_id);

// Writes a whole session document. Throws std::invalid_argument for an
// identifier that names no session, std::runtime_error when writing fails.
void write_session(const std::filesystem::path& sessions_dir, const std::string& session_id,
                   const Json& doc);

// Stores a new session under `wanted_id`, or, when a session file of that
// name exists or `taken` says the name is in use elsewhere (the session
// index), under the first free of "<wanted_id>-2", "<wanted_id>-3", ...
// Never replaces a file, not even one another process writes at the same
// instant. The document's "id" is set to the identifier it gets, which is
// returned. Throws std::invalid_argument for an identifier that names no
// session, std::runtime_error when writing fails.
std::string write_new_session(const std::filesystem::path& sessions_dir, const std::string& wanted_id, Json doc,
                              const std::function<bool(const std::string&)>& taken = {});

// Reads the session, lets `change` edit it, and writes it back, all under the
// session's lock. Returns false (and writes nothing) when there is no such
// session or its file is unreadable. `change` may throw to abandon the write.
bool update_session(const std::filesystem::path& sessions_dir, const std::string& session_id,
                    const std::function<void(Json&)>& change);

// Writes a whole session document; the caller holds the session's lock
// (inside with_session_lock).
void write_session_locked(const std::filesystem::path& sessions_dir, const std::string& session_id,
                          const Json& doc);

// Runs `fn` while holding the session's lock (for readers that must not
// interleave with a writer's read-modify-write).
void with_session_lock(const std::string& session_id, const std::function<void()>& fn);

}  // namespace zelko
