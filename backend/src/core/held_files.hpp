// Work in progress on disk that a clean-up must leave alone: temporary
// files being written and work folders in use. Their owner holds an
// advisory lock (flock) on the file, or on the ".lock" file in the folder,
// for as long as it works; the system drops the lock when the process ends,
// however it ends. So any process of ours (the service at start-up,
// zelko-ride beside it) tells a leftover of a dead process (unlocked) from
// work another live process is doing (locked), whatever their age.
//
// On a file system without such locks nothing is ever judged a leftover.
// (Programs that take turns at a shared file lock core/file_lock.hpp; this
// marks work that must not be removed under its owner.)
#pragma once

#include <chrono>
#include <filesystem>

namespace zelko {

// A temporary file this process is writing, locked from its creation on.
// Removed when the object goes away unless kept. Not copyable.
class HeldFile {
 public:
  enum class IfPresent {
    kFail,      // the name must be free
    kTakeOver,  // a file of that name is taken over (emptied) once no one holds it
  };
  // Creates `path` with `mode` (less the umask), never through a link.
  // Throws std::runtime_error, also when the name is taken and `present`
  // is kFail.
  HeldFile(std::filesystem::path path, unsigned mode, IfPresent present = IfPresent::kFail);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Open for writing; the lock goes with it.
  int fd() const { return fd_; }
  // The file is not removed at the end (it has another name now, or its
  // caller disposes of it); the lock is held until then.
  void keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool keep_ = false;
};

// A work folder in use: made when missing, and locked until the object goes
// away (its owner removes it, or leaves what it wants kept). Not copyable.
class HeldFolder {
 public:
  // Throws std::runtime_error or std::filesystem::filesystem_error.
  explicit HeldFolder(std::filesystem::path dir);
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
  int fd_ = -1;
};

// Removes the regular file `file` (never a link) unless a live process
// holds it. True when it went. Never throws.
bool remove_file_unless_held(const std::filesystem::path& file);

// Removes the folder `dir` (never a link) with everything in it unless a
// live process holds it. True when it went. Never throws.
bool remove_folder_unless_held(const std::filesystem::path& dir);

// Removes every folder in `parent` that no live process holds and that has
// not changed for `min_age`; other entries stay. Returns how many went.
// Never throws.
int remove_unheld_folders(const std::filesystem::path& parent, std::chrono::seconds min_age);

}  // namespace zelko
