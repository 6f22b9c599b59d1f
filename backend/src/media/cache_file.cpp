#include "media/cache_file.hpp"
#include "core/text.hpp"

#include "core/atomic_file.hpp"
#include "core/held_files.hpp"
#include "core/ids.hpp"

#include <optional>

namespace zelko {

RunResult run_ffmpeg_into(const std::filesystem::path& final_path,
                          const std::function<std::vector<std::string>(const std::string&)>& make_args,
                          const RunOptions& options, const OutputCheck& accept, std::filesystem::path* placed) {
  // Held from before FFmpeg opens it (and overwrites it: "-y") until it has
  // its final name: a clean-up elsewhere leaves it alone, a crash leaves a
  // file the next start removes.
  std::optional<HeldFile> held;
  try {
    held.emplace(final_path.parent_path() / ("." + final_path.stem().string() + "." + new_short_id() + ".part" +
                                             final_path.extension().string()),
                 0666);
  } catch (const std::runtime_error& e) {
    RunResult cannot;  // as FFmpeg itself would fail to write there
    cannot.err = e.what();
    return cannot;
  }
  const std::filesystem::path& temp = held->path();
  RunResult run = run_process(make_args(temp.string()), options);
  std::error_code ec;
  const auto size = std::filesystem::file_size(temp, ec);
  const bool wrote = !ec && size > 0;
  if (run.ok() && wrote && accept && !accept(temp.string())) {
    run.exit_code = -1;
    run.err += "\nthe output has no usable video";
  } else if (run.ok() && wrote && placed) {
    try {
      *placed = place_under_free_name(temp, final_path.parent_path(), final_path.stem().string(),
                                      final_path.extension().string());
      held->keep();
      return run;
    } catch (const std::exception& e) {
      run.exit_code = -1;
      run.err += std::string("\ncannot name the output: ") + e.what();
    }
  } else if (run.ok() && wrote) {
    std::filesystem::rename(temp, final_path, ec);
    if (!ec) {
      held->keep();
      return run;
    }
    run.exit_code = -1;
    run.err += "\ncannot rename the output into place: " + ec.message();
  } else if (run.ok()) {
    run.exit_code = -1;  // status 0 but no output: not a success
    run.err += "\nno output was written";
  }
  return run;  // the held file goes
}

// Refusing a leading dot also keeps the temporary names above from being asked for.
bool is_plain_cache_name(const std::string& name) { return is_plain_file_name(name) && name.front() != '.'; }

}  // namespace zelko
