// Drawing in a program of its own. Cairo, Pango, fontconfig and their
// caches keep what they loaded for the life of the process; the render
// runs `zelko-draw` for each card and each segment's overlay frames
// instead, and the memory goes back when it exits.
//
//   zelko-draw title WIDTH HEIGHT OUT TEXT
//   zelko-draw end-card WIDTH HEIGHT OUT ASSETS_DIR
//   zelko-draw overlays SPEC_JSON
//
// A card prints {"drawn": OUT}. SPEC_JSON holds {"series": [[t, mph, ft,
// g, bpm, watts, rpm], ...] (null for a missing track value), "times":
// [clip seconds per frame], "folder", "width", "height", "flags": {"speed",
// "altitude", "gforce", "heart_rate", "power", "cadence", "units":
// "imperial" or "metric"}}; it prints
// {"pattern", "box": [x, y, w, h], "frames"}, or {} when the frames would
// show nothing. A missing plugin exits 3 with its sentence on standard
// error; anything else 1.
//
// The functions below throw PluginMissing (the helper or its plugin
// missing) or HelperFailed (a crash, a card past 30 s, overlay frames past
// 30 s and 0.2 s a frame, an answer that is not the drawing asked for).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "render/telemetry_overlay.hpp"

namespace zelko {

void draw_title_card_apart(const std::string& text, int width, int height, const std::filesystem::path& out);
void draw_end_card_apart(int width, int height, const std::filesystem::path& out, const std::filesystem::path& assets_dir);
std::optional<OverlaySequence> draw_overlays_apart(const std::vector<SpeedRecord>& series, const std::vector<double>& clip_times,
                                                   const std::filesystem::path& folder, int width, int height,
                                                   const OverlayFlags& flags);

// The helper program's whole work (its main).
int run_drawing_helper(int argc, char** argv);

}  // namespace zelko
