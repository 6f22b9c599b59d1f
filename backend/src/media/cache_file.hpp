// Cache files made by FFmpeg are complete or absent: FFmpeg writes under a
// hidden temporary name in the final folder (keeping the extension, from
// which FFmpeg picks the container), and the file takes its final name only
// after FFmpeg has ended with status 0 and left output behind.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/subprocess.hpp"

namespace zelko {

// Judges a finished output before it gets its final name: false refuses it.
using OutputCheck = std::function<bool(const std::string& temp_path)>;

// Runs FFmpeg with the arguments `make_args` builds for the temporary output
// path, then renames the output to `final_path` on success or removes it on
// failure. An output that `accept` refuses is a failure. The result says
// which (ok()); ProcessStartError passes through. With `placed`, an existing
// file is never replaced: the output takes `final_path`'s name or the first
// free numbered one ("name (2).mp4"), and `placed` receives it.
RunResult run_ffmpeg_into(const std::filesystem::path& final_path,
                          const std::function<std::vector<std::string>(const std::string&)>& make_args,
                          const RunOptions& options = {}, const OutputCheck& accept = {},
                          std::filesystem::path* placed = nullptr);

// A cache file name from a URL: one plain, visible name, nothing else.
bool is_plain_cache_name(const std::string& name);

}  // namespace zelko
