// The fixed folders of the service. On Linux the application-support root is
// $XDG_DATA_HOME/Zelko (default ~/.local/share/Zelko) and the media root is
// $XDG_VIDEOS_DIR/Zelko (default ~/Videos/Zelko); the names inside are the
// same on every platform. Everything derives from HOME and XDG_* so that
// each test can run in a home of its own.
#pragma once

#include <filesystem>

namespace zelko {

struct Folders {
  std::filesystem::path app_support_root;  // sessions, index, logs, music
  std::filesystem::path session_index_file;
  std::filesystem::path log_dir;
  std::filesystem::path log_file;
  std::filesystem::path sessions_dir;
  std::filesystem::path music_dir;
  std::filesystem::path movies_root;  // one folder per session
  std::filesystem::path cache_root;
  std::filesystem::path proxy_dir;
  std::filesystem::path thumb_dir;
  std::filesystem::path preview_dir;
  std::filesystem::path render_dir;      // in the system temporary folder
  std::filesystem::path old_music_dir;   // migrated away at start-up

  // Paths under the given roots (nothing is created).
  static Folders under(const std::filesystem::path& app_support_root,
                       const std::filesystem::path& movies_root,
                       const std::filesystem::path& temp_dir);

  // Paths from the environment (HOME, XDG_DATA_HOME, XDG_VIDEOS_DIR, TMPDIR).
  // Throws std::runtime_error when HOME is not set.
  static Folders from_environment();
};

// The folders of this process, set once at start-up (before other threads
// run) and read-only afterwards.
const Folders& service_folders();
void set_service_folders(const Folders& folders);

// The folder of this process's executable (empty when it cannot be read):
// the programs, the FFmpeg they ship with, the assets and the interface lie
// beside it.
std::filesystem::path executable_dir();

}  // namespace zelko
