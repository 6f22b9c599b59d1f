/*
 * Keeps a map from session id to folder name in memory and writes it to a JSON file after changes.
 * The constructor loads the file; record, forget and get_or_allocate change the map under mu_ and
 * then call persist_locked, which relies on its caller holding that lock. reconcile_index works
 * from a snapshot through the public methods, while is_indexed bypasses the object and reads the
 * file itself.
 */
#include "store/session_index.hpp"
#include "core/text.hpp"

#include "core/atomic_file.hpp"
#include "store/session_paths.hpp"

namespace zelko {
namespace {

// Folder names are single plain path components by construction; an entry
// that is anything else cannot have come from us and is treated as missing.
bool is_plain_component(const std::string& name) { return is_plain_file_name(name); }

// The error_code form returns false on a failure instead of throwing.
bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

}  // namespace

SessionIndex::SessionIndex(std::filesystem::path index_file) : path_(std::move(index_file)) {
  try {
    Json doc = parse_json(read_file(path_));
    if (!doc.is_object()) return;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      // Values that are not strings are dropped here, which is what lets the later
      // get<std::string>() calls go without a type check.
      if (it->is_string()) map_[it.key()] = *it;
    }
  } catch (const std::exception&) {
    map_ = Json::object();
  }
}

std::optional<std::string> SessionIndex::folder_for(const std::string& session_id) const {
  std::lock_guard lock(mu_);
  auto it = map_.find(session_id);
  if (it == map_.end()) return std::nullopt;
  return it->get<std::string>();
}

void SessionIndex::record(const std::string& session_id, const std::string& folder_name) {
  std::lock_guard lock(mu_);
  map_[session_id] = folder_name;
  persist_locked();
}

void SessionIndex::forget(const std::string& session_id) {
  std::lock_guard lock(mu_);
  // Forgetting an unknown id erases nothing and so costs no file write.
  if (map_.erase(session_id) > 0) persist_locked();
}

std::filesystem::path SessionIndex::get_or_allocate(const std::string& session_id,
                                                    const std::filesystem::path& root,
                                                    const std::string& label,
                                                    const std::vector<std::string>& subfolders) {
  std::lock_guard lock(mu_);
  auto it = map_.find(session_id);
  if (it != map_.end()) {
    const std::string name = it->get<std::string>();
    // The name is checked before it is joined to the root, since joining an absolute path would
    // replace the root altogether.
    if (is_plain_component(name) && std::filesystem::is_directory(root / name)) {
      return root / name;
    }
  }
  std::filesystem::create_directories(root);
  const std::filesystem::path folder = next_free_folder(root, label);
  // The folder is created before mu_ is released, so a second session with the same label finds
  // "Moab" taken and gets "Moab (2)".
  std::filesystem::create_directory(folder);
  for (const auto& sub : subfolders) std::filesystem::create_directories(folder / sub);
  // The entry is made only once the folder and its sub-folders exist; if creating them throws, the
  // index is unchanged.
  map_[session_id] = folder.filename().string();
  persist_locked();
  return folder;
}

Json SessionIndex::all_entries() const {
  std::lock_guard lock(mu_);
  // Returning a copy matters: a reference would be read after the lock is gone.
  return map_;
}

void SessionIndex::save() {
  std::lock_guard lock(mu_);
  persist_locked();
}

void SessionIndex::persist_locked() {
  std::filesystem::create_directories(path_.parent_path());
  std::filesystem::path tmp = path_;
  // "session-index.json" becomes "session-index.tmp" in the same folder, so the rename stays
  // within one file system.
  tmp.replace_extension(".tmp");
  write_file_atomically(path_, write_json(map_, JsonStyle::kIndentedUtf8), tmp);
}

std::vector<std::string> reconcile_index(SessionIndex& index,
                                         const std::filesystem::path& movies_root) {
  std::vector<std::string> pruned;
  if (!std::filesystem::is_directory(movies_root)) return pruned;
  // The loop runs over a copy because forget takes the index's lock and erases from the live map,
  // which would invalidate its iterators. Each pruned entry is persisted separately.
  const Json entries = index.all_entries();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    const std::string name = it->get<std::string>();
    if (!is_plain_component(name) || !path_exists(movies_root / name)) {
      index.forget(it.key());
      pruned.push_back(it.key());
    }
  }
  return pruned;
}

bool is_indexed(const std::filesystem::path& index_file, const std::string& session_id) {
  try {
    const Json doc = parse_json(read_file(index_file));
    return doc.is_object() && doc.contains(session_id);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zelko
