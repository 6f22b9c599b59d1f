/*
 * Measures and clears the cache folders and reads the end of the log, each answered as JSON. The
 * size report and the clearing walk the same table of categories, so a folder added there appears
 * in both. Its names serve as the keys of the report and as the category texts that clearing
 * accepts. A cache folder that does not exist counts as empty.
 */
#include "media/storage.hpp"

#include <utility>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/held_files.hpp"
#include "core/rounding.hpp"
#include "core/sizes.hpp"

namespace zelko {
namespace {

std::vector<std::pair<const char*, std::filesystem::path>> categories(const Folders& f) {
  return {{"proxies", f.proxy_dir}, {"previews", f.preview_dir}, {"thumbnails", f.thumb_dir}, {"renders", f.render_dir}};
}

}  // namespace

Json get_storage_info(const Folders& folders) {
  Json out = Json::object();
  for (const auto& [name, dir] : categories(folders)) {
    if (!std::filesystem::is_directory(dir)) {
      out[name] = Json{{"size_mb", 0}, {"count", 0}};
      continue;
    }
    std::uintmax_t bytes = 0;
    long long count = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      if (e.is_regular_file()) {
        bytes += e.file_size();
        ++count;
      }
    }
    out[name] = Json{{"size_mb", round_half_even(megabytes(bytes), 1)}, {"count", count}};
  }
  return out;
}

Json clear_storage(const Folders& folders, const std::string& category) {
  long long cleared = 0;
  for (const auto& [name, dir] : categories(folders)) {
    if (category != "all" && category != name) continue;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      // symlink_status does not follow links, so a link is neither a file nor a folder here: it
      // stays, and what it points to is not touched.
      const auto status = e.symlink_status();
      if (std::filesystem::is_regular_file(status)) {
        // Only names marked as temporary can belong to a file still being written, so only they go
        // through the held check; others are removed outright.
        if (is_temporary_file_name(e.path().filename().string()) ? remove_file_unless_held(e.path())
                                                                   : std::filesystem::remove(e.path())) {
          ++cleared;
        }
      } else if (std::filesystem::is_directory(status)) {
        if (remove_folder_unless_held(e.path())) ++cleared;
      }
    }
  }
  return Json{{"cleared", cleared}, {"category", category}};
}

Json read_log_tail(const std::filesystem::path& log_file, long long lines) {
  Json out = Json::array();
  if (!std::filesystem::exists(log_file)) return Json{{"lines", out}};
  const std::string text = read_file(log_file);
  std::vector<std::string> all;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      all.push_back(text.substr(start));
      break;
    }
    // "\r\n" is one line ending, while a lone "\r" also ends a line.
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    all.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  size_t from = 0;
  const auto n = static_cast<long long>(all.size());
  if (lines > 0) {
    // With 10 lines, 3 starts at index 7, and 20 starts at 0.
    from = static_cast<size_t>(std::max(0LL, n - lines));
  } else if (lines < 0) {
    // With 10 lines, -3 starts at index 3, and -20 starts at 10, which gives an empty list.
    from = static_cast<size_t>(std::min(n, -lines));
  }
  for (size_t i = from; i < all.size(); ++i) out.push_back(all[i]);
  return Json{{"lines", out}};
}

}  // namespace zelko
