// An exclusive lock that programs share through a lock file (flock): held
// from construction to destruction, and let go by the system when the
// process ends, however it ends. The lock file is created when missing and
// never removed, so that every program locks the same file.
#pragma once

#include <filesystem>

namespace zelko {

class FileLock {
 public:
  // Waits until no other holder is left. Throws std::runtime_error when the
  // lock file cannot be opened or locked (its folder must exist).
  explicit FileLock(const std::filesystem::path& lock_file);
  ~FileLock();

  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace zelko
