// Plugin folders for $ZELKO_PLUGIN_DIR in which one plugin fails on
// purpose (support/faulty_plugin.cpp, built for the tests only): the
// helper program that loads it crashes, hangs or answers nonsense, while
// every other plugin is this build's own.
#pragma once

#include <filesystem>
#include <string>

namespace zelko::testing {

enum class Fault { kCrash, kHang, kGarbage, kMisleading };

// "crash", "hang", "garbage", "misleading".
std::string fault_name(Fault fault);

// Fills `folder` with links to this build's plugins, plugin `name`
// ("speech", "sound-sync", "reframe", "drawing", "beats") failing as `fault` says;
// answers `folder`.
std::filesystem::path plugins_with_fault(const std::filesystem::path& folder, const std::string& name, Fault fault);

}  // namespace zelko::testing
