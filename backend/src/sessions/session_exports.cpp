/*
 * Lists a session's exports one page at a time and resolves a single export name to its file. Both
 * paths first turn the session id into a folder, then let the extension decide what counts as an
 * export, so listing and lookup share one rule. No state is kept here between calls: each listing
 * gathers, orders and cuts its page anew.
 */
#include "sessions/session_exports.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/contained_file.hpp"
#include "core/folders.hpp"
#include "core/rounding.hpp"
#include "core/sizes.hpp"
#include "core/text.hpp"
#include "store/session_paths.hpp"
#include "store/session_store.hpp"

namespace zelko {
namespace {

// "video", "timeline", or empty for a file that is no export.
std::string export_kind(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  // Tested before the extension, since a hidden ".ride.mp4" would otherwise pass as a video.
  if (name.empty() || name.front() == '.') return {};
  const std::string ext = to_lower_ascii(file.extension().string());
  if (ext == ".mp4" || ext == ".mov") return "video";
  if (ext == ".fcpxml" || ext == ".xml") return "timeline";
  return {};
}

// The session's folder, or nothing for an id that names no stored session.
std::optional<std::filesystem::path> session_folder(SessionIndex& index, const Folders& folders, const std::string& id) {
  // The id's form is checked first, so a malformed one never reaches the store.
  if (!is_valid_session_id(id) || !load_session_data(folders.sessions_dir, id)) return std::nullopt;
  return session_dir(index, folders, id);
}

}  // namespace

std::optional<Json> session_exports(SessionIndex& index, const Folders& folders, const std::string& session_id,
                                    std::size_t offset, std::size_t limit) {
  const auto session = session_folder(index, folders, session_id);
  if (!session) return std::nullopt;
  const auto folder = *session / "exports";
  struct Found {
    std::filesystem::path path;
    std::string kind;
    double modified;
  };
  std::vector<Found> found;
  for (auto& file : contained_regular_files(*session, folder)) {
    std::string kind = export_kind(file);
    if (kind.empty()) continue;
    std::error_code ec;
    const auto mtime = std::filesystem::last_write_time(file, ec);
    // A file whose time cannot be read, such as one deleted since the scan, is left out of "total"
    // too.
    if (ec) continue;
    found.push_back({std::move(file), std::move(kind),
                     std::chrono::duration<double>(std::chrono::file_clock::to_sys(mtime).time_since_epoch()).count()});
  }
  const auto newer = [](const Found& a, const Found& b) {
    // Equal times fall back to the name: partial_sort is not stable, and ties in varying order
    // could repeat or skip a file between pages.
    return a.modified != b.modified ? a.modified > b.modified : a.path.filename() < b.path.filename();
  };
  // Only the page asked for is put in order.
  const std::size_t first = std::min(offset, found.size());
  // Taking the limit from what remains avoids overflow in offset + limit. With 450 files, offset
  // 400 and limit 200 give 400 to 450; offset 500 gives an empty page.
  const std::size_t last = first + std::min(limit, found.size() - first);
  std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(last), found.end(), newer);
  Json list = Json::array();
  for (std::size_t i = first; i < last; ++i) {
    const Found& f = found[i];
    // File names can hold bytes that are not UTF-8, which the JSON library by default refuses to
    // serialize.
    list.push_back(Json{{"name", repair_utf8(f.path.filename().string())},
                        {"path", repair_utf8(f.path.string())},
                        {"kind", f.kind},
                        {"size_mb", round_half_even(file_megabytes(f.path), 1)},
                        {"modified", f.modified}});
  }
  return Json{{"session_id", session_id}, {"folder", repair_utf8(folder.string())}, {"exports", std::move(list)},
              {"total", found.size()}, {"offset", offset}, {"limit", limit}};
}

std::optional<ContainedFile> session_export_file(SessionIndex& index, const Folders& folders,
                                                 const std::string& session_id, const std::string& name) {
  // A bare file name only: nothing outside the folder is reached.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  const auto session = session_folder(index, folders, session_id);
  if (!session) return std::nullopt;
  const auto file = *session / "exports" / name;
  // The name's kind is settled before the containment check.
  if (export_kind(file).empty() || !contained_regular_file(*session, file)) return std::nullopt;
  return ContainedFile{file, *session};
}

std::string export_content_type(const std::filesystem::path& file) {
  const std::string ext = to_lower_ascii(file.extension().string());
  if (ext == ".mp4") return "video/mp4";
  if (ext == ".mov") return "video/quicktime";
  // Everything else counts as a timeline, so callers must pass only files that export_kind
  // accepts.
  return "application/xml";
}

}  // namespace zelko
