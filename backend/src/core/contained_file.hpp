// Files served from our own folders: a regular file, not a link, whose real
// path stays inside the folder it is served from. A link planted in the
// folder, or a sub-folder on the way that is a link leading out, is never
// followed out of it; a FIFO or a device is never opened.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace zelko {

// A file judged contained, and the folder it must still be inside when it
// is opened.
struct ContainedFile {
  std::filesystem::path file;
  std::filesystem::path folder;
};

// The real path of `path` (every link resolved) when it is the real path of
// `folder` or lies inside it; nothing otherwise, or when either cannot be
// resolved.
std::optional<std::filesystem::path> real_path_inside(const std::filesystem::path& folder,
                                                      const std::filesystem::path& path);

// The real path of `file` when it is a regular file, not itself a link,
// whose real path lies inside `folder`'s; nothing otherwise.
std::optional<std::filesystem::path> contained_regular_file(const std::filesystem::path& folder,
                                                            const std::filesystem::path& file);

// The files of the folder `dir` that contained_regular_file accepts for
// `folder`, spelled under `dir`, in no order; none when `dir` itself leads
// out of `folder`. One pass over `dir` (its real path resolved once), with
// no look at each entry beyond what the folder listing says.
std::vector<std::filesystem::path> contained_regular_files(const std::filesystem::path& folder,
                                                           const std::filesystem::path& dir);

// Opens `file` for reading when it is a regular file that is not a link
// and, unless `folder` is empty, is contained in `folder` as above. The
// last step is never a link (O_NOFOLLOW), a FIFO never blocks the caller,
// and the file opened is checked to be the one judged, so that a name
// swapped meanwhile is refused. Returns a close-on-exec descriptor, or -1.
int open_contained_file(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace zelko
