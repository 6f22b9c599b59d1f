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

// The file `relative` (decoded path segments joined by "/", no leading "/")
// names inside `root`, links followed but the result still inside it;
// index.html for an empty path or a path without a file type (a client-side
// route); nothing for a missing file with a type, or anything outside.
std::optional<std::filesystem::path> static_file_for(const std::filesystem::path& root, const std::string& relative);

}  // namespace zelko
