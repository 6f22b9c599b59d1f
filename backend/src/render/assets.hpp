// The data files the service ships (logo pictures, end-card artwork): the
// "assets" folder beside the executable (the packaged application and the
// build tree), else the source tree's (running from a development
// checkout).
#pragma once

#include <filesystem>

namespace zelko {

inline constexpr const char* kLogoFile = "zelko-logo.png";
inline constexpr const char* kSiteLogoFile = "zelko-logo-site.png";

std::filesystem::path assets_dir();

}  // namespace zelko
