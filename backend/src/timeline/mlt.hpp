// A Shotcut project of a cut: an MLT XML document (".mlt", File > Open)
// with the sequence's profile, one chain per clip (picture and sound
// together), the pieces in order on track V1 (a slowed stretch as timewarp
// entries), other cameras on V2 at their pieces' places (hidden and muted:
// the file plays the cut as planned), and a marker at every piece's moment
// (the main tractor's "shotcut:markers"). MLT's own player, melt, renders it.
#pragma once

#include <string>
#include <vector>

#include "timeline/fcpxml.hpp"

namespace zelko {

// The document of `cut_of(entries, options)`.
std::string write_shotcut_mlt(const std::vector<FcpxmlEntry>& entries, const FcpxmlOptions& options);

}  // namespace zelko
