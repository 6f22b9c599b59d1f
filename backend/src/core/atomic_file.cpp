#include "core/atomic_file.hpp"

#include <cctype>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/ids.hpp"
#include "core/status_error.hpp"

namespace zelko {
namespace {

// A full disk is the rider's to mend, and said so (507, as routes answer it);
// anything else is our fault.
[[noreturn]] void throw_io_error(const std::string& what, const std::filesystem::path& p, int err) {
  if (err == ENOSPC || err == EDQUOT) {
    throw StatusError(507, "No space left on device: the disk of " + p.parent_path().string() +
                               " is full, so nothing was saved");
  }
  throw std::runtime_error(what + " " + p.string() + ": " + std::strerror(err));
}

void write_all(int fd, std::string_view content, const std::filesystem::path& p) {
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_io_error("cannot write", p, errno);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

namespace {

// Writes `content` to a new file `tmp` and flushes it to disk; on failure
// nothing is left behind.
void write_flushed(const std::filesystem::path& tmp, std::string_view content) {
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw_io_error("cannot create", tmp, errno);
  try {
    write_all(fd, content, tmp);
    if (::fsync(fd) != 0) throw_io_error("cannot flush", tmp, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw_io_error("cannot close", tmp, err);
  }
}

std::filesystem::path temp_beside(const std::filesystem::path& path) {
  return path.parent_path() / ("." + path.filename().string() + "." + new_short_id() + ".tmp");
}

// Moves `temp` to `target` unless a file of that name exists, even one that
// another process places at the same instant. False (and `temp` kept) when
// the name is taken.
bool rename_if_free(const std::filesystem::path& temp, const std::filesystem::path& target) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) throw_io_error("cannot name", target, errno);
  // A file system without that rename: a hard link is just as exclusive.
  if (::link(temp.c_str(), target.c_str()) == 0) {
    ::unlink(temp.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  // Nor links (FAT, exFAT): reserve the name by creating it, then move onto it.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw_io_error("cannot name", target, errno);
  }
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(target.c_str());
    throw_io_error("cannot name", target, err);
  }
  return true;
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           const std::filesystem::path& temp_path) {
  const std::filesystem::path tmp = temp_path.empty() ? temp_beside(path) : temp_path;
  write_flushed(tmp, content);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw_io_error("cannot replace", path, err);
  }
}

bool write_file_if_absent(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path tmp = temp_beside(path);
  write_flushed(tmp, content);
  try {
    if (rename_if_free(tmp, path)) return true;
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  ::unlink(tmp.c_str());
  return false;
}

std::filesystem::path place_under_free_name(const std::filesystem::path& temp, const std::filesystem::path& folder,
                                            const std::string& stem, const std::string& ext) {
  for (int n = 1; n < 10000; ++n) {
    const auto candidate = folder / (n == 1 ? stem + ext : stem + " (" + std::to_string(n) + ")" + ext);
    if (rename_if_free(temp, candidate)) return candidate;
  }
  throw std::runtime_error("no free name for " + (folder / (stem + ext)).string());
}

void copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto temp = to.parent_path() / ("." + to.filename().string() + "." + new_short_id() + ".tmp");
  try {
    std::filesystem::copy_file(from, temp, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(temp, to);
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    throw;
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return ss.str();
}

bool is_temporary_file_name(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return false;
  std::string_view rest = name;
  size_t marker = rest.rfind(".tmp");
  if (marker == std::string_view::npos || marker + 4 != rest.size()) {
    marker = rest.rfind(".part");
    if (marker == std::string_view::npos) return false;
    const std::string_view ext = rest.substr(marker + 5);
    if (!ext.empty() && (ext.front() != '.' || ext.find('.', 1) != std::string_view::npos)) return false;
  }
  // ".<8 hex>" right before the marker, and a name before that.
  if (marker < 11) return false;
  const std::string_view id = rest.substr(marker - 8, 8);
  if (rest[marker - 9] != '.') return false;
  for (const char c : id) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
  }
  return marker - 9 > 1;
}

int remove_stale_temporary_files(const std::filesystem::path& dir, std::chrono::seconds min_age) {
  int removed = 0;
  std::error_code ec;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code entry_ec;
    if (!entry.is_regular_file(entry_ec) || entry.is_symlink(entry_ec)) continue;
    if (!is_temporary_file_name(entry.path().filename().string())) continue;
    const auto mtime = std::filesystem::last_write_time(entry.path(), entry_ec);
    if (entry_ec || now - mtime < min_age) continue;
    if (std::filesystem::remove(entry.path(), entry_ec)) ++removed;
  }
  return removed;
}

}  // namespace zelko
