// Where tests keep what a person should be able to look at afterwards
// (pictures, screenshots): build/test-output/<name>, made when missing.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zelko::testing {

inline std::filesystem::path test_output_dir(const std::string& name) {
  const char* build = std::getenv("ZELKO_BUILD_DIR");
  const auto dir = std::filesystem::path(build ? build : std::filesystem::temp_directory_path().string()) /
                   "test-output" / name;
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace zelko::testing
