// Serving a folder of built web files (the interface): the content type of a
// file, and which file a request path names without ever leaving the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zelko {

// "text/html; charset=utf-8", "text/javascript; charset=utf-8", "font/woff2", ...;
// "application/octet-stream" for an unknown type.
const char* static_content_type(const std::filesystem::path& file);

// Where the built interface is: ZELKO_UI_DIR when set, else "ui" beside
// `exe_dir` when it holds an index.html (the installed layout), else
// `source_build` (the source tree's ui/dist of a development build).
std::filesystem::path interface_folder(const std::filesystem::path& exe_dir, const std::filesystem::path& source_build);

// The file `relative` (decoded path segments joined by "/", no leading "/")
// names inside `root`, links followed but the result still inside it;
// index.html for an empty path or a path without a file type (a client-side
// route); nothing for a missing file with a type, or anything outside.
std::optional<std::filesystem::path> static_file_for(const std::filesystem::path& root, const std::string& relative);

}  // namespace zelko
