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
#include <vector>

#include "core/contained_file.hpp"
#include "core/held_files.hpp"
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

// Writes `content` into the held temporary file and flushes it to disk.
void write_flushed(const HeldFile& tmp, std::string_view content) {
  write_all(tmp.fd(), content, tmp.path());
  if (::fsync(tmp.fd()) != 0) throw_io_error("cannot flush", tmp.path(), errno);
}

// The temporary file stays in the target's folder because a rename cannot cross file systems. For
// "a.json" the name looks like ".a.json.0f3c9b21.tmp".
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
  // A named temporary file may be another writer's at this moment: it is
  // taken over once that one is done with it.
  HeldFile tmp(temp_path.empty() ? temp_beside(path) : temp_path, 0644,
               temp_path.empty() ? HeldFile::IfPresent::kFail : HeldFile::IfPresent::kTakeOver);
  write_flushed(tmp, content);
  if (::rename(tmp.path().c_str(), path.c_str()) != 0) throw_io_error("cannot replace", path, errno);
  tmp.keep();
}

bool write_file_if_absent(const std::filesystem::path& path, std::string_view content) {
  HeldFile tmp(temp_beside(path), 0644);
  write_flushed(tmp, content);
  if (!rename_if_free(tmp.path(), path)) return false;
  tmp.keep();
  return true;
}

std::filesystem::path place_under_free_name(const std::filesystem::path& temp, const std::filesystem::path& folder,
                                            const std::string& stem, const std::string& ext) {
  // For "ride" and ".mp4" this tries "ride.mp4", then "ride (2).mp4", up to "ride (9999).mp4". If
  // all are taken, the temporary file stays for the caller to deal with.
  for (int n = 1; n < 10000; ++n) {
    const auto candidate = folder / (n == 1 ? stem + ext : stem + " (" + std::to_string(n) + ")" + ext);
    if (rename_if_free(temp, candidate)) return candidate;
  }
  throw std::runtime_error("no free name for " + (folder / (stem + ext)).string());
}

void copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int in = open_contained_file({}, from);
  if (in < 0) throw std::runtime_error("cannot read " + from.string() + ": not a regular file");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  HeldFile tmp(temp_beside(to), 0644);
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_io_error("cannot read", from, errno);
    if (n == 0) break;
    write_all(tmp.fd(), std::string_view(buf, static_cast<size_t>(n)), tmp.path());
  }
  if (::rename(tmp.path().c_str(), to.c_str()) != 0) throw_io_error("cannot replace", to, errno);
  tmp.keep();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  // An empty file sets the fail bit of the string stream, not of the input, and so yields an empty
  // string instead of an error.
  ss << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return ss.str();
}

bool is_temporary_file_name(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return false;
  std::string_view rest = name;
  size_t marker = rest.rfind(".tmp");
  // ".tmp" must end the name, whereas ".part" may be followed by one extension: ".part.mp4" fits,
  // ".part.tar.gz" does not.
  if (marker == std::string_view::npos || marker + 4 != rest.size()) {
    marker = rest.rfind(".part");
    if (marker == std::string_view::npos) return false;
    const std::string_view ext = rest.substr(marker + 5);
    if (!ext.empty() && (ext.front() != '.' || ext.find('.', 1) != std::string_view::npos)) return false;
  }
  // ".<8 hex>" right before the marker, and a name before that.
  if (marker < 11) return false;
  // In ".a.0f3c9b21.tmp" the marker is at 11, the id fills 3 to 10 and the dot before it is at 2,
  // which leaves "a" as the name.
  const std::string_view id = rest.substr(marker - 8, 8);
  if (rest[marker - 9] != '.') return false;
  for (const char c : id) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
  }
  return marker - 9 > 1;
}

int remove_leftover_temporary_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> ours;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // The name first: a folder of many files costs no look at each.
    const std::string name = it->path().filename().string();
    std::error_code entry_ec;
    if (is_temporary_file_name(name) && it->is_regular_file(entry_ec) && !it->is_symlink(entry_ec)) {
      ours.push_back(it->path());
    }
  }
  int removed = 0;
  for (const auto& file : ours) removed += remove_file_unless_held(file) ? 1 : 0;
  return removed;
}

void append_to_held_file(const HeldFile& file, std::string_view content) { write_all(file.fd(), content, file.path()); }

}  // namespace zelko
