// OpenTimelineIO's JSON file (.otio), which OpenTimelineIO 0.15 and later
// read (and through its adapters Resolve, Premiere, Avid and others): a
// stack of a video track of the cut's pieces, a track per other camera
// with gaps between, and an audio track of the pieces' sound.
#pragma once

#include <string>
#include <vector>

#include "timeline/fcpxml.hpp"

namespace zelko {

// The whole document. REQUIRES: at least one entry.
std::string write_otio(const std::vector<FcpxmlEntry>& entries, const FcpxmlOptions& options);

}  // namespace zelko
