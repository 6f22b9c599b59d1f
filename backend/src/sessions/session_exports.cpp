/*
 * Lists the finished exports in a session's folder and resolves one of them by name. Both public
 * lookups go through exports_folder, which answers nothing for an unknown session, and through
 * export_kind, which decides by name what counts as an export. That shared test keeps the list and
 * the single lookup in agreement. Nothing is cached: the folder is read anew on each call.
 */
#include "sessions/session_exports.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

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
  if (name.empty() || name.front() == '.') return {};
  const std::string ext = to_lower_ascii(file.extension().string());
  if (ext == ".mp4" || ext == ".mov") return "video";
  if (ext == ".fcpxml" || ext == ".xml") return "timeline";
  return {};
}

std::optional<std::filesystem::path> exports_folder(SessionIndex& index, const Folders& folders, const std::string& id) {
  // The id is checked before it becomes part of a path. The exports folder itself may not exist
  // yet; the listing then comes out empty, as the directory iterator starts at its end on an
  // error.
  if (!is_valid_session_id(id) || !load_session_data(folders.sessions_dir, id)) return std::nullopt;
  return session_dir(index, folders, id) / "exports";
}

}  // namespace

std::optional<Json> session_exports(SessionIndex& index, const Folders& folders, const std::string& session_id) {
  const auto folder = exports_folder(index, folders, session_id);
  if (!folder) return std::nullopt;
  struct Found {
    std::filesystem::path path;
    std::string kind;
    double modified;
  };
  std::vector<Found> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code stat_ec;
    if (!it->is_regular_file(stat_ec)) continue;
    const std::string kind = export_kind(it->path());
    if (kind.empty()) continue;
    const auto mtime = it->last_write_time(stat_ec);
    // A file that vanished or was renamed since the directory was read is left out, and the rest
    // are still listed.
    if (stat_ec) continue;
    // The epoch of file_clock is up to the standard library, so the time goes through to_sys to
    // count from the Unix epoch.
    found.push_back({it->path(), kind,
                     std::chrono::duration<double>(std::chrono::file_clock::to_sys(mtime).time_since_epoch()).count()});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    // Directory order is unspecified, so files with equal times are ordered by name to keep the
    // list stable between calls.
    return a.modified != b.modified ? a.modified > b.modified : a.path.filename() < b.path.filename();
  });
  Json list = Json::array();
  for (const auto& f : found) {
    // File names may hold bytes that are not UTF-8, which the JSON library refuses to write out by
    // default.
    list.push_back(Json{{"name", repair_utf8(f.path.filename().string())},
                        {"path", repair_utf8(f.path.string())},
                        {"kind", f.kind},
                        {"size_mb", round_half_even(file_megabytes(f.path), 1)},
                        {"modified", f.modified}});
  }
  return Json{{"session_id", session_id}, {"folder", repair_utf8(folder->string())}, {"exports", std::move(list)}};
}

std::optional<std::filesystem::path> session_export_file(SessionIndex& index, const Folders& folders,
                                                         const std::string& session_id, const std::string& name) {
  // A bare file name only: nothing outside the folder is reached.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  const auto folder = exports_folder(index, folders, session_id);
  if (!folder) return std::nullopt;
  const auto file = *folder / name;
  std::error_code ec;
  // The kind is judged from the name alone, so a folder called "ride.mp4" passes that half and is
  // turned away by the file check.
  if (export_kind(file).empty() || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

std::string export_content_type(const std::filesystem::path& file) {
  const std::string ext = to_lower_ascii(file.extension().string());
  if (ext == ".mp4") return "video/mp4";
  if (ext == ".mov") return "video/quicktime";
  // Holds for .fcpxml and .xml, the two other extensions export_kind accepts; the caller passes a
  // file that has gone through it.
  return "application/xml";
}

}  // namespace zelko
