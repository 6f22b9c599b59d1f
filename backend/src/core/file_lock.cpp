/*
 * Takes the lock on a descriptor of its own and releases it by closing that descriptor.
 */
#include "core/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zelko {

FileLock::FileLock(const std::filesystem::path& lock_file) {
  fd_ = ::open(lock_file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw std::runtime_error("cannot open " + lock_file.string() + ": " + std::strerror(errno));
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved before close can overwrite it. The destructor does not run when a constructor throws,
    // hence the close here.
    const int err = errno;
    ::close(fd_);
    throw std::runtime_error("cannot lock " + lock_file.string() + ": " + std::strerror(err));
  }
}

FileLock::~FileLock() { ::close(fd_); }

}  // namespace zelko
