// Telemetry written beside a clip: drones and some action cameras keep
// their per-frame position in a subtitle file of the same name (.SRT).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zelko {

// The clip's subtitle sidecar (same name, ".SRT" in any case) when it holds
// positions (a sidecar of exposure data only is no telemetry); else nothing.
std::optional<std::filesystem::path> telemetry_sidecar(const std::string& video_path);

}  // namespace zelko
