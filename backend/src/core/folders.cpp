/*
 * Works out the folder layout from three roots found through the environment, and makes the
 * folders on disk. from_environment computes paths and touches nothing; create_working_folders
 * then makes them and may change render_dir and scratch_dir, so read those two after it has run.
 * Both go through private_folder, which accepts only a real directory of the effective user that
 * is closed to everyone else.
 */
#include "core/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zelko {
namespace {

// A variable set to nothing counts as unset: both give an empty path.
std::filesystem::path env_path(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::filesystem::path(v) : std::filesystem::path();
}

}  // namespace

Folders Folders::under(const std::filesystem::path& app_support_root,
                       const std::filesystem::path& movies_root,
                       const std::filesystem::path& work_root) {
  Folders f;
  f.app_support_root = app_support_root;
  f.session_index_file = app_support_root / "session-index.json";
  f.log_dir = app_support_root / "logs";
  f.log_file = f.log_dir / "zelko.log";
  f.sessions_dir = app_support_root / "sessions";
  f.music_dir = app_support_root / "music";
  f.movies_root = movies_root;
  f.cache_root = movies_root / ".cache";
  f.proxy_dir = f.cache_root / "proxies";
  f.thumb_dir = f.cache_root / "thumbnails";
  f.preview_dir = f.cache_root / "previews";
  f.render_dir = work_root / "render";
  f.updates_dir = work_root / "updates";
  f.scratch_dir = work_root / "scratch";
  f.old_music_dir = movies_root / "Music";
  return f;
}

Folders Folders::from_environment() {
  const std::filesystem::path home = env_path("HOME");
  if (home.empty()) throw std::runtime_error("HOME is not set");
  std::filesystem::path data = env_path("XDG_DATA_HOME");
  // A relative value is ignored: with HOME=/home/a, XDG_DATA_HOME=share still gives
  // /home/a/.local/share.
  if (data.empty() || !data.is_absolute()) data = home / ".local" / "share";
  std::filesystem::path videos = env_path("XDG_VIDEOS_DIR");
  if (videos.empty() || !videos.is_absolute()) videos = home / "Videos";
  std::filesystem::path cache = env_path("XDG_CACHE_HOME");
  if (cache.empty() || !cache.is_absolute()) cache = home / ".cache";
  return under(data / "Zelko", videos / "Zelko", cache / "Zelko");
}

std::filesystem::path private_folder(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  // Judges and tightens the folder through one descriptor, so a name swapped in between cannot
  // redirect the fchmod. A mode of 0755 leaves 055 under the mask and is cut to 0700; if that
  // fails, the folder is refused.
  const auto ours = [](const std::filesystem::path& p) {
    // O_NOFOLLOW|O_DIRECTORY: a link, a file or a missing folder all fail here.
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool mine = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                      ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return mine;
  };
  if ((::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) && ours(path)) return path;
  // Taken by a link, a file or another user: a fresh folder of our own beside it.
  std::string pattern = path.string() + "-XXXXXX";
  // mkdtemp writes the name it chose over the X's in place, so pattern is the new folder's path
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a private folder beside " + path.string() + ": " + std::strerror(errno));
  }
  return pattern;
}

void create_working_folders(Folders& f) {
  for (const auto* dir : {&f.app_support_root, &f.log_dir, &f.sessions_dir, &f.music_dir, &f.proxy_dir, &f.thumb_dir,
                          &f.preview_dir}) {
    std::filesystem::create_directories(*dir);
  }
  // Assigned back because the folder obtained may carry a suffixed name instead of the one asked
  // for.
  f.render_dir = private_folder(f.render_dir);
  f.scratch_dir = private_folder(f.scratch_dir);
}

std::filesystem::path private_scratch_folder() { return private_folder(Folders::from_environment().scratch_dir); }

std::filesystem::path executable_dir() {
  std::error_code ec;
  // On Linux this link names the running program's own file, whatever the working directory.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace zelko
