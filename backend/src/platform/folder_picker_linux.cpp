#include <chrono>
#include <stdexcept>

#include "core/subprocess.hpp"
#include "core/text.hpp"
#include "platform/folder_picker.hpp"

namespace zelko {

std::optional<std::string> pick_folder() {
  RunOptions options;
  options.timeout = std::chrono::seconds(60);
  options.stall_timeout = std::nullopt;  // the chooser waits on the rider
  const RunResult run = [&] {
    try {
      return run_process({"zenity", "--file-selection", "--directory",
                          "--title=Select footage folder"},
                         options);
    } catch (const ProcessStartError& e) {
      throw std::runtime_error(e.what());
    }
  }();
  if (run.timed_out) throw std::runtime_error("The folder chooser timed out after 60 seconds");
  // zenity answers 1 when the dialog is cancelled or closed; anything else
  // that is not 0 is a failure of the chooser itself (no display, ...).
  if (run.exit_code == 1) return std::nullopt;
  if (run.exit_code != 0) {
    throw std::runtime_error("The folder chooser failed: " + std::string(trim(run.err_tail(300))));
  }
  std::string path(trim(run.out));
  if (path.empty()) return std::nullopt;
  if (path.back() != '/') path += '/';
  return path;
}

}  // namespace zelko
