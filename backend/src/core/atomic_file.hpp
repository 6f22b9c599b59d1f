// Whole-file replacement that a reader or a crash never sees half done: the
// content goes to a temporary file in the same folder, is flushed to disk,
// and is renamed over the target. On failure the target is untouched and the
// temporary file removed; the error is thrown as std::runtime_error.
#pragma once

#include <filesystem>
#include <string_view>

namespace zelko {

// Writes `content` to `path` atomically, through `temp_path` when given
// (it must be in the same folder), else through a unique hidden name beside
// `path`. Missing parent folders are not created.
void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           const std::filesystem::path& temp_path = {});

// Reads a whole file; throws std::runtime_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace zelko
