#include "core/held_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelko {
namespace {

constexpr const char* kFolderLock = ".lock";

// The lock, retried when a signal interrupts the wait. False when it cannot
// be had: held by another process (without `wait`), or a file system
// without locks.
bool take_lock(int fd, bool wait) {
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// Whether `path` still names the file open at `fd`: a clean-up may have
// removed it before the lock was had.
bool names(const std::filesystem::path& path, int fd) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

std::runtime_error lock_error(const std::string& what, const std::filesystem::path& p, int err) {
  return std::runtime_error(what + " " + p.string() + ": " + std::strerror(err));
}

// Opens (creating) `path` with `flags` and holds its lock; a name that
// a clean-up removed meanwhile is made again. Returns the descriptor.
int open_held(const std::filesystem::path& path, int flags, unsigned mode, const std::function<void()>& before = {}) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (before) before();
    const int fd = ::open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) throw lock_error("cannot create", path, errno);
    // Without locks on this file system nothing is ever taken for a leftover.
    if (!take_lock(fd, true) || names(path, fd)) return fd;
    ::close(fd);
  }
  throw std::runtime_error("cannot hold " + path.string() + ": it keeps being removed");
}

}  // namespace

HeldFile::HeldFile(std::filesystem::path path, unsigned mode, IfPresent present) : path_(std::move(path)) {
  fd_ = open_held(path_, O_WRONLY | (present == IfPresent::kFail ? O_EXCL : 0), mode);
  if (present == IfPresent::kTakeOver && ::ftruncate(fd_, 0) != 0) {
    const int err = errno;
    ::close(fd_);
    throw lock_error("cannot empty", path_, err);
  }
}

HeldFile::~HeldFile() {
  // Only our own file: after a rename the name may be another's.
  if (!keep_ && names(path_, fd_)) ::unlink(path_.c_str());
  ::close(fd_);
}

HeldFolder::HeldFolder(std::filesystem::path dir) : dir_(std::move(dir)) {
  fd_ = open_held(dir_ / kFolderLock, O_RDWR, 0600, [this] { std::filesystem::create_directories(dir_); });
}

HeldFolder::~HeldFolder() { ::close(fd_); }

bool remove_file_unless_held(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool removed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && take_lock(fd, false) && names(file, fd) &&
                       ::unlink(file.c_str()) == 0;
  ::close(fd);
  return removed;
}

bool remove_folder_unless_held(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // A folder without a lock file (an older program's, or one whose owner
  // has finished) gets one, so that its owner, if any, and we agree.
  const auto lock = dir / kFolderLock;
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool removed = false;
  if (take_lock(fd, false) && names(lock, fd)) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    removed = !ec;
  }
  ::close(fd);
  return removed;
}

int remove_unheld_folders(const std::filesystem::path& parent, std::chrono::seconds min_age) {
  std::vector<std::filesystem::path> old;
  std::error_code ec;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_directory(e2) || it->is_symlink(e2)) continue;
    const auto mtime = it->last_write_time(e2);
    if (!e2 && now - mtime >= min_age) old.push_back(it->path());
  }
  int removed = 0;
  for (const auto& dir : old) removed += remove_folder_unless_held(dir) ? 1 : 0;
  return removed;
}

}  // namespace zelko
