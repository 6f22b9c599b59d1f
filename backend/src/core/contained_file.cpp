#include "core/contained_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelko {

std::optional<std::filesystem::path> real_path_inside(const std::filesystem::path& folder,
                                                      const std::filesystem::path& path) {
  std::error_code ec;
  const auto root = std::filesystem::canonical(folder, ec);
  if (ec) return std::nullopt;
  auto real = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  // Component by component: "/a/bc" is not inside "/a/b".
  auto r = root.begin();
  auto p = real.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == real.end() || *p != *r) return std::nullopt;
  }
  return real;
}

std::optional<std::filesystem::path> contained_regular_file(const std::filesystem::path& folder,
                                                            const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) return std::nullopt;
  return real_path_inside(folder, file);
}

std::vector<std::filesystem::path> contained_regular_files(const std::filesystem::path& folder,
                                                           const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  const auto real = real_path_inside(folder, dir);
  if (!real) return found;
  // A regular entry (not a link) of a folder inside `folder` is inside it.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(*real, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_symlink(entry_ec) && it->is_regular_file(entry_ec)) found.push_back(dir / it->path().filename());
  }
  return found;
}

int open_contained_file(const std::filesystem::path& folder, const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat opened {};
  bool fine = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
  if (fine && !folder.empty()) {
    // The path judged now must name the very file opened.
    const auto real = contained_regular_file(folder, file);
    struct stat named {};
    fine = real && ::stat(real->c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
  }
  if (!fine) {
    ::close(fd);
    return -1;
  }
  // Reads of a regular file never block; the flag only kept a FIFO from
  // holding the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace zelko
