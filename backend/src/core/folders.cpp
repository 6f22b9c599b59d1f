#include "core/folders.hpp"

#include <cstdlib>
#include <stdexcept>

namespace zelko {
namespace {

Folders g_folders;

std::filesystem::path env_path(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::filesystem::path(v) : std::filesystem::path();
}

}  // namespace

Folders Folders::under(const std::filesystem::path& app_support_root,
                       const std::filesystem::path& movies_root,
                       const std::filesystem::path& temp_dir) {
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
  f.render_dir = temp_dir / "zelko_render";
  f.old_music_dir = movies_root / "Music";
  return f;
}

Folders Folders::from_environment() {
  const std::filesystem::path home = env_path("HOME");
  if (home.empty()) throw std::runtime_error("HOME is not set");
  std::filesystem::path data = env_path("XDG_DATA_HOME");
  if (data.empty() || !data.is_absolute()) data = home / ".local" / "share";
  std::filesystem::path videos = env_path("XDG_VIDEOS_DIR");
  if (videos.empty() || !videos.is_absolute()) videos = home / "Videos";
  std::filesystem::path temp = env_path("TMPDIR");
  if (temp.empty()) temp = "/tmp";
  return under(data / "Zelko", videos / "Zelko", temp);
}

const Folders& service_folders() { return g_folders; }

void set_service_folders(const Folders& folders) { g_folders = folders; }

std::filesystem::path executable_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace zelko
