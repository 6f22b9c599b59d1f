// Where the stills of a clip result go: one per highlight and speech entry
// at its timecode, then one per filler range at its middle.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace zelko {

struct StillSpot {
  const char* list;      // "highlights", "speech" or "filler_ranges"
  std::size_t index;     // the entry's place in its list
  std::string position;  // where the still is taken (timecode text)
  std::string key;       // the entry's own start text, to find it again

  bool is_filler() const;
};

// Moments at their `timecode` ("0:00" when missing or not text), then filler
// ranges at the middle of `start` and `end`, truncated to whole seconds.
// Entries that are not objects are left out. Never throws.
std::vector<StillSpot> still_spots(const Json& result);

}  // namespace zelko
