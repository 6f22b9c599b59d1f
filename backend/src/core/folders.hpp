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
  std::filesystem::path render_dir;      // private: ours alone (0700), in the user's cache folder
  std::filesystem::path updates_dir;     // the desktop shell's downloaded updates (made private when used)
  std::filesystem::path scratch_dir;     // private (0700): work files a step writes and reads back
  std::filesystem::path old_music_dir;   // migrated away at start-up

  // Paths under the given roots (nothing is created); the render and
  // updates folders are "render" and "updates" in `work_root`.
  static Folders under(const std::filesystem::path& app_support_root,
                       const std::filesystem::path& movies_root,
                       const std::filesystem::path& work_root);

  // Paths from the environment (HOME, XDG_DATA_HOME, XDG_VIDEOS_DIR,
  // XDG_CACHE_HOME: the work root is $XDG_CACHE_HOME/Zelko, by default
  // ~/.cache/Zelko).
  // Throws std::runtime_error when HOME is not set.
  static Folders from_environment();
};

// Creates the folders every program of ours writes into (data, sessions,
// logs, music, the caches and the render folder) when they are missing.
// The render folder is made private (see private_folder); when its name is
// taken, `folders.render_dir` changes to the folder used instead. Throws
// std::runtime_error or std::filesystem::filesystem_error.
void create_working_folders(Folders& folders);

// A folder only this user can enter, at `path` when that is free or already
// such a folder of ours (its mode is narrowed to 0700); never one reached
// through a link, nor one that another user owns. When the name is taken by
// anything else, a fresh private folder beside it ("<name>-<random>") is
// made instead. Returns the folder. Throws std::runtime_error.
std::filesystem::path private_folder(const std::filesystem::path& path);


// The private folder for work files (a clip's sound handed to a helper
// program, ...) of the programs of this user, made when missing: never the
// shared temporary folder, where other accounts could read them and a crash
// would leave them for good. Throws std::runtime_error.
std::filesystem::path private_scratch_folder();

// The folder of this process's executable (empty when it cannot be read):
// the programs, the FFmpeg they ship with, the assets and the interface lie
// beside it.
std::filesystem::path executable_dir();

}  // namespace zelko
