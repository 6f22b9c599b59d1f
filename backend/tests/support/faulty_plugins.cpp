/*
 * Builds a plugin folder out of symbolic links, each named as the real plugin is, so a loader
 * meets the failing one under its usual file name. An unknown name throws only after the loop,
 * when the folder already holds five working links.
 */
#include "support/faulty_plugins.hpp"

#include <stdexcept>

namespace zelko::testing {

std::string fault_name(Fault fault) {
  switch (fault) {
    case Fault::kCrash: return "crash";
    case Fault::kHang: return "hang";
    case Fault::kGarbage: return "garbage";
    case Fault::kMisleading: return "misleading";
  }
  return "";
}

std::filesystem::path plugins_with_fault(const std::filesystem::path& folder, const std::string& name, Fault fault) {
  std::filesystem::create_directories(folder);
  bool replaced = false;
  for (const std::string plugin : {"speech", "sound-sync", "reframe", "drawing", "beats"}) {
    const std::string file = "zelko-" + plugin + ".so";
    const bool faulty = plugin == name;
    replaced = replaced || faulty;
    const std::filesystem::path target = faulty ? std::filesystem::path(ZELKO_FAULTY_PLUGINS_DIR) / ("zelko-faulty-" + fault_name(fault) + ".so")
                                                : std::filesystem::path(ZELKO_REAL_PLUGINS_DIR) / file;
    if (!std::filesystem::exists(target)) throw std::runtime_error("no plugin " + target.string());
    // create_symlink fails on a name that exists, so the old link goes first; the same folder can
    // then be filled again with another fault.
    std::filesystem::remove(folder / file);
    std::filesystem::create_symlink(target, folder / file);
  }
  if (!replaced) throw std::invalid_argument("no plugin called " + name);
  return folder;
}

}  // namespace zelko::testing
