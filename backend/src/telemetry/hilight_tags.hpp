// The moments a rider marked with the camera's HiLight button. GoPro
// cameras keep them in the movie's user data: an `HMMT` box (a count, then
// that many times in milliseconds, big-endian) and, on newer models, the
// `MANL` entries of the `HLMT` item in the `GPMF` user-data box. Each mark
// becomes a highlight of at least level 9 marked "rider_marked": true that
// covers the seconds around it. Stateless and safe to run in parallel.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace zelko {

inline constexpr int kRiderMarkLevel = 9;
inline constexpr double kRiderMarkBefore = 4;  // seconds of the highlight before the mark
inline constexpr double kRiderMarkAfter = 3;   // and after it

// Seconds into the clip of every mark, ascending, without repeats. A file
// that is not an MP4/MOV or has no marks gives an empty list, and so does
// one that is not a regular file (opened through MediaFile: never waited on).
std::vector<double> read_hilight_tags(const std::string& path);

// The same from the bytes of a `moov` box's payload.
std::vector<double> hilight_tags_in_moov(std::string_view moov_payload);

// Adds the marks to a clip's highlight list: a highlight that already
// covers a mark is raised to level 9 (when lower) and marked; otherwise a
// new highlight "Rider-marked moment" covers [mark − 4 s, mark + 3 s] within
// the clip. Returns how many marks made a highlight of their own.
int merge_rider_marks(Json& highlights, const std::vector<double>& marks, double clip_duration);

}  // namespace zelko
