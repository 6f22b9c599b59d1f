// What the caches take on disk, clearing them, and the tail of the service
// log. Caches: proxies, previews, thumbnails and render work folders; session
// files, session folders, music and logs are never touched here.
#pragma once

#include <filesystem>
#include <string>

#include "core/folders.hpp"
#include "core/json.hpp"

namespace zelko {

// {proxies, previews, thumbnails, renders}: each {size_mb, count} over the
// regular files anywhere below the folder. Throws std::filesystem_error when
// the walk fails.
Json get_storage_info(const Folders& folders);

// Deletes the direct entries (files, and folders with their content) of one
// category's folder, or of all four for "all"; any other text clears
// nothing. What a live process holds (a render running here or in
// zelko-ride, a file being written) stays. Answers {cleared, category}.
Json clear_storage(const Folders& folders, const std::string& category);

// {lines: [...]}: the last `lines` lines of the log with their endings (0:
// all of them; a negative n: all but the first |n|).
Json read_log_tail(const std::filesystem::path& log_file, long long lines);

}  // namespace zelko
