#include "store/session_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "core/atomic_file.hpp"
#include "core/file_lock.hpp"
#include "core/text.hpp"
#include "store/session_paths.hpp"

namespace zelko {
namespace {

// File times come from a clock that ticks coarsely (and from another
// computer's clock on a network drive): a version is told from a later one
// by its stamp only once its times are this much in the past.
constexpr std::chrono::seconds kSettleTime{2};

// Folder names are single plain path components by construction; an entry
// that is anything else cannot have come from us and is treated as missing.
bool is_plain_component(const std::string& name) { return is_plain_file_name(name); }

// The error_code form returns false on a failure instead of throwing.
bool path_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

std::int64_t nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

template <class Stamp>
Stamp stamp_from(const struct stat& st) {
  Stamp s;
  s.exists = true;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime_ns = nanoseconds(st.st_mtim);
  s.ctime_ns = nanoseconds(st.st_ctim);
  return s;
}

std::int64_t clock_now_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

// Whether no later version can carry the same stamp: the file's times were
// already past when it was read.
template <class Version>
bool is_settled(const Version& v) {
  if (!v.stamp.exists) return true;
  const std::int64_t newest = std::max(v.stamp.mtime_ns, v.stamp.ctime_ns);
  return v.taken_ns - newest >= std::chrono::nanoseconds(kSettleTime).count();
}

std::runtime_error read_error(const std::filesystem::path& p, const std::string& why) {
  return std::runtime_error("cannot read the session index " + p.string() + ": " + why);
}

// The entries of an index file's text: none for text that is not a JSON
// object; members that are not text are left out.
Json entries_of(const std::string& bytes) {
  Json map = Json::object();
  try {
    const Json doc = parse_json(bytes);
    if (!doc.is_object()) return map;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (it->is_string()) map[it.key()] = *it;
    }
  } catch (const std::exception&) {
    return Json::object();
  }
  return map;
}

std::optional<std::filesystem::path> existing_folder(const Json& map, const std::string& session_id,
                                                     const std::filesystem::path& root) {
  const auto it = map.find(session_id);
  if (it == map.end()) return std::nullopt;
  const std::string name = it->get<std::string>();
  std::error_code ec;
  if (!is_plain_component(name) || !std::filesystem::is_directory(root / name, ec)) return std::nullopt;
  return root / name;
}

}  // namespace

SessionIndex::SessionIndex(std::filesystem::path index_file) : path_(std::move(index_file)) {
  lock_path_ = path_;
  lock_path_.replace_extension(".lock");
  temp_path_ = path_;
  temp_path_.replace_extension(".tmp");
}

SessionIndex::Version SessionIndex::read_version(const std::filesystem::path& path) {
  Version v;
  v.taken_ns = clock_now_ns();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return v;
    throw read_error(path, std::strerror(errno));
  }
  // The stamp and the bytes of one version: both through one descriptor.
  struct stat st{};
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    const int err = errno;
    ::close(fd);
    throw read_error(path, stated ? "not a file" : std::strerror(err));
  }
  v.stamp = stamp_from<Stamp>(st);
  v.bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw read_error(path, std::strerror(err));
    }
    v.bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return v;
}

SessionIndex::Stamp SessionIndex::stamp_now(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Stamp{};
  return stamp_from<Stamp>(st);
}

void SessionIndex::adopt_locked(Version version) const {
  // The same bytes give the same map: only a changed file is parsed.
  if (!known_ || version.bytes != seen_.bytes) map_ = entries_of(version.bytes);
  settled_ = is_settled(version);
  seen_ = std::move(version);
  known_ = true;
}

void SessionIndex::refresh_locked() const {
  if (known_ && settled_ && stamp_now(path_) == seen_.stamp) return;
  try {
    adopt_locked(read_version(path_));
  } catch (const std::exception&) {
    // Read as empty, and read again next time.
    map_ = Json::object();
    known_ = false;
  }
}

void SessionIndex::change_locked(const std::function<bool(Json&)>& change) {
  std::filesystem::create_directories(path_.parent_path());
  const FileLock locked(lock_path_);
  // Whatever another program wrote since: an unreadable file throws here,
  // so that nothing is written over the entries it may hold.
  adopt_locked(read_version(path_));
  Json next = map_;
  if (!change(next)) return;
  Version written;
  written.bytes = write_json(next, JsonStyle::kIndentedUtf8);
  written.taken_ns = clock_now_ns();
  write_file_atomically(path_, written.bytes, temp_path_);
  // Still locked: the file is the version just written.
  written.stamp = stamp_now(path_);
  map_ = std::move(next);
  settled_ = is_settled(written);
  known_ = written.stamp.exists;
  seen_ = std::move(written);
}

std::optional<std::string> SessionIndex::folder_for(const std::string& session_id) const {
  std::lock_guard lock(mu_);
  refresh_locked();
  auto it = map_.find(session_id);
  if (it == map_.end()) return std::nullopt;
  return it->get<std::string>();
}

void SessionIndex::record(const std::string& session_id, const std::string& folder_name) {
  std::lock_guard lock(mu_);
  change_locked([&](Json& map) {
    if (map.contains(session_id) && map[session_id] == folder_name) return false;
    map[session_id] = folder_name;
    return true;
  });
}

void SessionIndex::forget(const std::string& session_id) {
  std::lock_guard lock(mu_);
  change_locked([&](Json& map) { return map.erase(session_id) > 0; });
}

std::vector<std::string> SessionIndex::forget_where(
    const std::function<bool(const std::string&, const std::string&)>& gone) {
  std::lock_guard lock(mu_);
  std::vector<std::string> dropped;
  change_locked([&](Json& map) {
    dropped.clear();
    for (auto it = map.begin(); it != map.end(); ++it) {
      if (gone(it.key(), it->get<std::string>())) dropped.push_back(it.key());
    }
    for (const auto& id : dropped) map.erase(id);
    return !dropped.empty();
  });
  return dropped;
}

std::filesystem::path SessionIndex::get_or_allocate(const std::string& session_id,
                                                    const std::filesystem::path& root,
                                                    const std::string& label,
                                                    const std::vector<std::string>& subfolders) {
  std::lock_guard lock(mu_);
  refresh_locked();
  if (auto found = existing_folder(map_, session_id, root)) return *found;
  std::filesystem::path folder;
  change_locked([&](Json& map) {
    // Another program may have made it meanwhile.
    if (auto found = existing_folder(map, session_id, root)) {
      folder = *found;
      return false;
    }
    std::filesystem::create_directories(root);
    // The folder is made before its entry is written, so that no program
    // ever reads an entry whose folder is still to come.
    folder = next_free_folder(root, label);
    while (!std::filesystem::create_directory(folder)) folder = next_free_folder(root, label);
    for (const auto& sub : subfolders) std::filesystem::create_directories(folder / sub);
    map[session_id] = folder.filename().string();
    return true;
  });
  return folder;
}

Json SessionIndex::all_entries() const {
  std::lock_guard lock(mu_);
  refresh_locked();
  return map_;
}

std::vector<std::string> reconcile_index(SessionIndex& index,
                                         const std::filesystem::path& movies_root) {
  if (!std::filesystem::is_directory(movies_root)) return {};
  return index.forget_where([&](const std::string&, const std::string& name) {
    return !is_plain_component(name) || !path_exists(movies_root / name);
  });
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
