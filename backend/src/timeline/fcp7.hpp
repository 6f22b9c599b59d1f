// Final Cut Pro 7 XML (xmeml version 5), the interchange file Premiere Pro
// and Avid Media Composer import: a cut's pieces on video track 1 with
// their sound linked on the audio tracks, other cameras on the video tracks
// above, each moment's marker on its clip.
#pragma once

#include <string>
#include <vector>

#include "timeline/fcpxml.hpp"

namespace zelko {

// The whole document. REQUIRES: at least one entry.
std::string write_fcp7_xml(const std::vector<FcpxmlEntry>& entries, const FcpxmlOptions& options);

}  // namespace zelko
