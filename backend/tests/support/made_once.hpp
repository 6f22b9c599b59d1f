// Generated test media made once per build tree: `make` fills the folder
// build/test-media/<name> the first time any test process asks (others wait
// on a file lock meanwhile); later asks answer the folder at once.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace zelko::testing {

std::filesystem::path made_once(const std::string& name, const std::function<void(const std::filesystem::path&)>& make);

}  // namespace zelko::testing
