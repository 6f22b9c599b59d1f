// A Kdenlive project of a cut (".kdenlive", document version 1.0 as
// Kdenlive 20.08 to 22.12 write it; 23.04 and later bring it to their own
// version on opening): Kdenlive's MLT document with a bin clip per file
// ("main_bin"), the pieces on V1 (a slowed stretch as timewarp clips) and
// their sound at the same places on A1 (silent over the slowed part), other
// cameras on a hidden track above, and a guide at every piece's moment
// ("kdenlive:docproperties.guides"). MLT's own player, melt, renders it.
#pragma once

#include <string>
#include <vector>

#include "timeline/fcpxml.hpp"

namespace zelko {

// The document of `cut_of(entries, options)`.
std::string write_kdenlive(const std::vector<FcpxmlEntry>& entries, const FcpxmlOptions& options);

}  // namespace zelko
