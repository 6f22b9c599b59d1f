/*
 * Chooses the interface folder, maps request paths to files in it and names their content type.
 * Paths are resolved to their real location before they are compared with the root, so links are
 * judged by their target.
 */
#include "core/static_files.hpp"

#include <cstdlib>

namespace zelko {
namespace {

struct TypeOf {
  const char* extension;
  const char* content_type;
};

constexpr TypeOf kTypes[] = {
    {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
    {".json", "application/json"}, {".map", "application/json"}, {".svg", "image/svg+xml"},
    {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".webp", "image/webp"},
    {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"}, {".webmanifest", "application/manifest+json"},
};

}  // namespace

const char* static_content_type(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  // The comparison is case-sensitive, so ".PNG" gets the fallback type.
  for (const auto& t : kTypes) {
    if (ext == t.extension) return t.content_type;
  }
  return "application/octet-stream";
}

std::filesystem::path interface_folder(const std::filesystem::path& exe_dir, const std::filesystem::path& source_build) {
  // A non-empty setting is taken as it is, without looking for index.html there.
  if (const char* env = std::getenv("ZELKO_UI_DIR"); env != nullptr && *env != '\0') return env;
  std::error_code ec;
  const auto beside = exe_dir / "ui";
  if (!exe_dir.empty() && std::filesystem::is_regular_file(beside / "index.html", ec)) return beside;
  return source_build;
}

std::optional<std::filesystem::path> static_file_for(const std::filesystem::path& root, const std::string& relative) {
  std::error_code ec;
  // Fails when the root does not exist, and then no request gets a file.
  const auto real_root = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  const auto index = real_root / "index.html";
  if (relative.empty()) return index;
  for (const auto& part : std::filesystem::path(relative)) {
    if (part == ".." || part == ".") return std::nullopt;
  }
  // Accepts a path whose last parts do not exist, so a client-side route is no error here.
  const auto wanted = std::filesystem::weakly_canonical(real_root / relative, ec);
  const auto inside = wanted.lexically_relative(real_root);
  // A relative path that starts with ".." lies outside: from /srv/ui, a link to /etc/x gives
  // ../../etc/x.
  const bool within = !ec && !inside.empty() && *inside.begin() != "..";
  if (within && std::filesystem::is_regular_file(wanted, ec)) return wanted;
  // A missing "app.js" gives nothing, while "rides/7" falls through to the index page.
  if (std::filesystem::path(relative).has_extension()) return std::nullopt;
  return index;
}

}  // namespace zelko
