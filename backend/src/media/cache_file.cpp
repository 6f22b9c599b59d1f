/*
 * Runs FFmpeg towards a temporary file and settles the outcome in one chain of cases. A case that
 * fails sets exit code -1, adds a line to the error text and goes on to the shared removal at the
 * end; the two successful ones return before it.
 */
#include "media/cache_file.hpp"
#include "core/text.hpp"

#include "core/atomic_file.hpp"
#include "core/ids.hpp"

namespace zelko {

RunResult run_ffmpeg_into(const std::filesystem::path& final_path,
                          const std::function<std::vector<std::string>(const std::string&)>& make_args,
                          const RunOptions& options, const OutputCheck& accept, std::filesystem::path* placed) {
  // With the id ab12, clip.mp4 is written as .clip.ab12.part.mp4. The id keeps two runs for the
  // same target apart.
  const std::filesystem::path temp =
      final_path.parent_path() / ("." + final_path.stem().string() + "." + new_short_id() + ".part" +
                                  final_path.extension().string());
  RunResult run;
  try {
    run = run_process(make_args(temp.string()), options);
  } catch (...) {
    // Removal reports through `ec`, so it cannot throw in place of the exception being passed on.
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    throw;
  }
  std::error_code ec;
  if (run.ok() && std::filesystem::exists(temp, ec) && accept && !accept(temp.string())) {
    run.exit_code = -1;
    run.err += "\nthe output has no usable video";
  } else if (run.ok() && std::filesystem::exists(temp, ec) && placed) {
    try {
      *placed = place_under_free_name(temp, final_path.parent_path(), final_path.stem().string(),
                                      final_path.extension().string());
      return run;
    } catch (const std::exception& e) {
      run.exit_code = -1;
      run.err += std::string("\ncannot name the output: ") + e.what();
    }
  } else if (run.ok() && std::filesystem::exists(temp, ec)) {
    std::filesystem::rename(temp, final_path, ec);
    if (!ec) return run;
    run.exit_code = -1;
    run.err += "\ncannot rename the output into place: " + ec.message();
  } else if (run.ok()) {
    run.exit_code = -1;  // status 0 but no output: not a success
    run.err += "\nno output was written";
  }
  std::filesystem::remove(temp, ec);
  return run;
}

// Refusing a leading dot also keeps the temporary names above from being asked for.
bool is_plain_cache_name(const std::string& name) { return is_plain_file_name(name) && name.front() != '.'; }

}  // namespace zelko
