// A CMX3600 edit decision list (.edl), which Premiere Pro, Avid Media
// Composer, DaVinci Resolve and most other editors import: one event per
// piece of the cut, picture and sound together ("AA/V" for stereo sound,
// "B" for mono, "V" without), source and record timecode at the sequence's
// rate, the record side from 01:00:00:00. Reels are named after their
// clips (at most 8 characters, one per clip) and each event says its
// file's name, so an editor relinks by name.
#pragma once

#include <string>
#include <vector>

#include "timeline/fcpxml.hpp"

namespace zelko {

// The whole list. REQUIRES: at least one entry.
std::string write_edl(const std::vector<FcpxmlEntry>& entries, const FcpxmlOptions& options);

// Reel names for clip names: the letters and digits of each name in upper
// case, at most 8, made unique by a number at the end.
std::vector<std::string> edl_reel_names(const std::vector<std::string>& clip_names);

}  // namespace zelko
