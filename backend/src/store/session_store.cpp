/*
 * Keeps each session as a JSON file and serializes access to it within the process. The public
 * functions check the identifier, take the session's mutex and then call the unlocked helpers,
 * which do the file work. The mutexes are not recursive, so code already holding one must use
 * write_session_locked instead of the functions that lock for themselves. Moment ids are filled in
 * on both reading and writing.
 */
#include "store/session_store.hpp"
#include "core/text.hpp"

#include <array>
#include <mutex>
#include <stdexcept>

#include "core/atomic_file.hpp"
#include "core/records.hpp"

namespace zelko {
namespace {

// Striped locks: sessions hash onto a fixed set of mutexes, so locking needs
// no bookkeeping of its own and two writers of one session always meet.
std::mutex& lock_for(const std::string& session_id) {
  // Shared by the whole process and built on first use. Two different sessions can fall on the
  // same one of the 64 mutexes, so a thread holding one session's lock must not take another's: it
  // could block on itself.
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<std::string>{}(session_id) % locks.size()];
}

std::optional<Json> read_session_unlocked(const std::filesystem::path& sessions_dir,
                                          const std::string& session_id) {
  if (!is_valid_session_id(session_id)) return std::nullopt;
  try {
    Json doc = parse_json(read_file(session_file(sessions_dir, session_id)));
    // Sessions stored before moments had ids get them here, the same ones
    // on every load, and keep them with the next write.
    give_moment_ids(doc);
    return doc;
  } catch (const std::exception&) {
    // A missing file, a failed read and bad JSON all end here, so callers can't tell them apart.
    return std::nullopt;
  }
}

void write_session_unlocked(const std::filesystem::path& sessions_dir,
                            const std::string& session_id, const Json& doc) {
  // The ids go into a copy, so the caller's document stays as it was.
  Json stored = doc;
  give_moment_ids(stored);
  write_file_atomically(session_file(sessions_dir, session_id),
                        write_json(stored, JsonStyle::kIndentedAscii));
}

}  // namespace

bool is_valid_session_id(std::string_view id) {
  // The limit counts bytes, not characters. At 236 the temporary name is 1 + 236 + 5 + 1 + 8 + 4 =
  // 255 bytes long.
  return id.size() <= kMaxSessionIdBytes && is_plain_file_name(id);
}

std::filesystem::path session_file(const std::filesystem::path& sessions_dir,
                                   const std::string& session_id) {
  return sessions_dir / (session_id + ".json");
}

std::optional<Json> load_session_data(const std::filesystem::path& sessions_dir,
                                       const std::string& session_id) {
  if (!is_valid_session_id(session_id)) return std::nullopt;
  std::lock_guard lock(lock_for(session_id));
  return read_session_unlocked(sessions_dir, session_id);
}

std::string session_label(const Json& doc) {
  if (doc.is_object()) {
    auto it = doc.find("label");
    // A label of the wrong type or an empty one falls through to the default; one made only of
    // spaces is returned as it is.
    if (it != doc.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return "Untitled Session";
}

std::string label_for_session(const std::filesystem::path& sessions_dir,
                               const std::string& session_id) {
  const auto doc = load_session_data(sessions_dir, session_id);
  return doc ? session_label(*doc) : session_label(Json());
}

void write_session(const std::filesystem::path& sessions_dir, const std::string& session_id,
                   const Json& doc) {
  if (!is_valid_session_id(session_id)) throw std::invalid_argument("Session not found");
  std::lock_guard lock(lock_for(session_id));
  write_session_unlocked(sessions_dir, session_id, doc);
}

std::string write_new_session(const std::filesystem::path& sessions_dir, const std::string& wanted_id, Json doc,
                              const std::function<bool(const std::string&)>& taken) {
  if (!is_valid_session_id(wanted_id)) throw std::invalid_argument("Session not found");
  for (int n = 1; n < 10000; ++n) {
    const std::string id = n == 1 ? wanted_id : wanted_id + "-" + std::to_string(n);
    // The suffix can push an identifier over the limit: 235 bytes plus "-2" is 237. Longer
    // suffixes would not fit either, so the search ends in the exception below.
    if (!is_valid_session_id(id)) break;
    // Called before the lock is taken, so `taken` may use locks of its own.
    if (taken && taken(id)) continue;
    doc["id"] = id;
    give_moment_ids(doc);
    std::lock_guard lock(lock_for(id));
    // The write itself decides whether the name is free. If another process created the file after
    // the check above, this returns false and the next number is tried.
    if (write_file_if_absent(session_file(sessions_dir, id), write_json(doc, JsonStyle::kIndentedAscii))) return id;
  }
  throw std::runtime_error("no free session name for " + wanted_id);
}

bool update_session(const std::filesystem::path& sessions_dir, const std::string& session_id,
                    const std::function<void(Json&)>& change) {
  if (!is_valid_session_id(session_id)) return false;
  std::lock_guard lock(lock_for(session_id));
  auto doc = read_session_unlocked(sessions_dir, session_id);
  if (!doc) return false;
  // `change` runs with the lock held, so it must not call load_session_data or write_session. If
  // it throws, the guard releases the mutex and the file is untouched.
  change(*doc);
  give_moment_ids(*doc);
  write_session_unlocked(sessions_dir, session_id, *doc);
  return true;
}

void write_session_locked(const std::filesystem::path& sessions_dir, const std::string& session_id,
                          const Json& doc) {
  if (!is_valid_session_id(session_id)) throw std::invalid_argument("Session not found");
  write_session_unlocked(sessions_dir, session_id, doc);
}

void with_session_lock(const std::string& session_id, const std::function<void()>& fn) {
  // The identifier is only hashed here, not checked. Inside `fn`, write with write_session_locked;
  // write_session would lock the same mutex again.
  std::lock_guard lock(lock_for(session_id));
  fn();
}

}  // namespace zelko
