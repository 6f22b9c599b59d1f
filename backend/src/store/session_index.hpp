// SessionIndex: which folder under the media root belongs to which session.
// The map (session id -> folder name, one path component) lives in
// "session-index.json" (two-space indent, UTF-8), which the service and
// zelko-ride share. Every change is a read-modify-write under an exclusive
// lock on "session-index.lock" beside it (core/file_lock): the file is read
// again, only this change is applied, and the result is written through
// "session-index.tmp" renamed into place. No program drops an entry
// another one added, and a reader never sees a partial index.
//
// Lookups take no file lock: the map last read is kept and read again when
// the file is another version (inode, size or times differ; a version
// written too recently for its times to tell is compared byte for byte), so
// a lookup costs one stat while nothing changes.
//
// Thread-safe: one (non-recursive) lock is held for the whole of every
// operation, the file lock and writes included, so that two first-time
// callers of get_or_allocate for the same session, in one program or two,
// end in one folder and one entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace zelko {

class SessionIndex {
 public:
  // Reads nothing yet. A missing, malformed or unreadable file (or one whose
  // JSON is not an object) reads as an empty index; the next change
  // overwrites a malformed one and refuses to write over an unreadable one.
  explicit SessionIndex(std::filesystem::path index_file);

  SessionIndex(const SessionIndex&) = delete;
  SessionIndex& operator=(const SessionIndex&) = delete;

  std::optional<std::string> folder_for(const std::string& session_id) const;

  // Sets a mapping in the file. Throws when the file cannot be written.
  void record(const std::string& session_id, const std::string& folder_name);

  // Drops a mapping from the file if present.
  void forget(const std::string& session_id);

  // Drops, in one locked read-modify-write, every entry for which
  // `gone(id, folder name)` is true; the dropped ids.
  std::vector<std::string> forget_where(const std::function<bool(const std::string&, const std::string&)>& gone);

  // The session's folder under `root`: the indexed one when it exists;
  // otherwise a new first-free folder for `label` (sanitized by the caller)
  // with the given sub-folders, made and recorded while the file is locked.
  std::filesystem::path get_or_allocate(const std::string& session_id,
                                        const std::filesystem::path& root,
                                        const std::string& label,
                                        const std::vector<std::string>& subfolders);

  // A copy of the whole map (a JSON object of id -> folder name).
  Json all_entries() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  // What tells one version of the file from another; `exists` false: no file.
  struct Stamp {
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Version {
    Stamp stamp;
    std::string bytes;
    std::int64_t taken_ns = 0;  // the clock (CLOCK_REALTIME) right before it was read or written
  };

  // The file as one version (no file: a stamp that does not exist).
  // Throws std::runtime_error when it is there but cannot be read.
  static Version read_version(const std::filesystem::path& path);
  static Stamp stamp_now(const std::filesystem::path& path);

  void refresh_locked() const;
  void adopt_locked(Version version) const;
  // Locks the file, reads it, lets `change` edit the map (true: it did) and
  // writes the result.
  void change_locked(const std::function<bool(Json&)>& change);

  mutable std::mutex mu_;
  std::filesystem::path path_;
  std::filesystem::path lock_path_;
  std::filesystem::path temp_path_;
  // The version the map was read from, while `known_`.
  mutable bool known_ = false;
  mutable Version seen_;
  mutable bool settled_ = false;  // its times are old enough to tell it from a later version
  mutable Json map_ = Json::object();
};

// Whether the index file (as it is on disk now, whichever program of ours
// wrote it last) has an entry for the session.
bool is_indexed(const std::filesystem::path& index_file, const std::string& session_id);

// Forgets every entry whose folder is missing under `movies_root` and
// returns the pruned ids. Prunes nothing when `movies_root` itself is absent
// (first start, or the media folder is not reachable). A folder is made
// before its entry is written, both under the file lock, so an entry that
// another program is adding at this moment is never pruned.
std::vector<std::string> reconcile_index(SessionIndex& index,
                                         const std::filesystem::path& movies_root);

}  // namespace zelko
