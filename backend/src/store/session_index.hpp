// SessionIndex: which folder under the media root belongs to which session.
// The map (session id -> folder name, one path component) is kept in memory
// and persisted as "session-index.json" (two-space indent, UTF-8), always by
// writing a ".tmp" file beside it and renaming it into place.
//
// Thread-safe: one (non-recursive) lock is held for the whole of every
// operation, file writes included, so that two first-time callers of
// get_or_allocate for the same session end in one folder and one entry.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace zelko {

class SessionIndex {
 public:
  // Loads the index file. A missing, unreadable or malformed file (or one
  // whose JSON is not an object) gives an empty index; the next persist
  // overwrites it.
  explicit SessionIndex(std::filesystem::path index_file);

  SessionIndex(const SessionIndex&) = delete;
  SessionIndex& operator=(const SessionIndex&) = delete;

  std::optional<std::string> folder_for(const std::string& session_id) const;

  // Sets a mapping and persists. Throws when the file cannot be written.
  void record(const std::string& session_id, const std::string& folder_name);

  // Drops a mapping if present and persists.
  void forget(const std::string& session_id);

  // The session's folder under `root`: the indexed one when it exists;
  // otherwise a new first-free folder for `label` (sanitized by the caller)
  // with the given sub-folders, recorded and persisted.
  std::filesystem::path get_or_allocate(const std::string& session_id,
                                        const std::filesystem::path& root,
                                        const std::string& label,
                                        const std::vector<std::string>& subfolders);

  // A copy of the whole map (a JSON object of id -> folder name).
  Json all_entries() const;

  void save();

  const std::filesystem::path& path() const { return path_; }

 private:
  void persist_locked();

  mutable std::mutex mu_;
  std::filesystem::path path_;
  Json map_ = Json::object();
};

// Whether the index file (as it is on disk now, whichever program of ours
// wrote it last) has an entry for the session.
bool is_indexed(const std::filesystem::path& index_file, const std::string& session_id);

// Forgets every entry whose folder is missing under `movies_root` and
// returns the pruned ids. Prunes nothing when `movies_root` itself is absent
// (first start, or the media folder is not reachable).
std::vector<std::string> reconcile_index(SessionIndex& index,
                                         const std::filesystem::path& movies_root);

}  // namespace zelko
