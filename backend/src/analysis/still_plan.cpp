/*
 * Lists the places in a clip result where stills are taken, going through the three lists in a
 * fixed order and skipping any that is not an array.
 */
#include "analysis/still_plan.hpp"

#include <cmath>
#include <string_view>

#include "core/records.hpp"
#include "core/timecode.hpp"

namespace zelko {

// Compares the text, since equal literals need not share an address.
bool StillSpot::is_filler() const { return std::string_view(list) == "filler_ranges"; }

std::vector<StillSpot> still_spots(const Json& result) {
  std::vector<StillSpot> out;
  for (const char* list : {"highlights", "speech", "filler_ranges"}) {
    const Json& entries = member_or_null(result, list);
    if (!entries.is_array()) continue;
    const bool filler = std::string_view(list) == "filler_ranges";
    // k counts skipped entries too, so index still points into the original list.
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const Json& entry = entries[k];
      if (!entry.is_object()) continue;
      if (filler) {
        // A range from 0:10 to 0:15 has its middle at 12.5 and gives 12.
        const double mid = std::trunc((timecode_to_seconds(text_member(entry, "start", "0:00")) +
                                       timecode_to_seconds(text_member(entry, "end", "0:00"))) / 2);
        out.push_back({list, k, seconds_to_timecode(mid), text_member(entry, "start")});
      } else {
        out.push_back({list, k, text_member(entry, "timecode", "0:00"), text_member(entry, "timecode")});
      }
    }
  }
  return out;
}

}  // namespace zelko
