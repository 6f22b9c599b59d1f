/*
 * Turns the button marks stored in a movie's user data into entries of a clip's highlight list.
 * Two readers, one per storage layout, append seconds to the same vector, which
 * hilight_tags_in_moov then bounds, sorts and thins. read_hilight_tags adds the file access in
 * front of that, and merge_rider_marks is a separate later step that edits the caller's JSON in
 * place.
 */
#include "telemetry/hilight_tags.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "core/media_path.hpp"
#include "core/records.hpp"
#include "core/timecode.hpp"
#include "telemetry/gpmf_klv.hpp"
#include "telemetry/mp4_boxes.hpp"

namespace zelko {
namespace {

constexpr double kMaxMarkSeconds = 48 * 3600.0;

void hmmt_marks(std::string_view p, std::vector<double>& out) {
  if (p.size() < 4) return;
  const std::uint64_t count = big_endian(p, 0, 4);
  // The stated count is only an upper limit, the payload's size is the other: a count of 100 in a
  // 12-byte payload gives two marks.
  for (std::uint64_t i = 0; i < count && 4 + (i + 1) * 4 <= p.size(); ++i) {
    const std::uint64_t ms = big_endian(p, 4 + i * 4, 4);
    if (ms > 0) out.push_back(static_cast<double>(ms) / 1000.0);
  }
}

// GPMF items: "MANL" items hold the marks in milliseconds (unsigned
// 32-bit).
void gpmf_marks(std::string_view d, std::vector<double>& out, int depth = 0) {
  size_t at = 0;
  // The depth limit bounds the recursion on nested items, so damaged data cannot exhaust the
  // stack.
  while (depth < 8) {
    const auto item = gpmf_item_at(d, at);
    if (!item || item->padded() > d.size() - item->data_at) break;
    const std::string_view data = d.substr(item->data_at, item->length());
    if (item->type == 0) {
      // A sample size of at least 4 also keeps the step below from being 0, which would never end.
      gpmf_marks(data, out, depth + 1);  // nested items
    } else if (item->key == "MANL" && (item->type == 'L' || item->type == 'l') && item->sample >= 4) {
      for (size_t i = 0; i + 4 <= data.size(); i += item->sample) {
        const std::uint64_t ms = big_endian(data, i, 4);
        if (ms > 0 && ms != 0xFFFFFFFFu) out.push_back(static_cast<double>(ms) / 1000.0);
      }
    }
    at = item->end();
  }
}

}  // namespace

std::vector<double> hilight_tags_in_moov(std::string_view moov_payload) {
  std::vector<double> marks;
  for (const Mp4Box& box : mp4_boxes(moov_payload)) {
    if (box.type != "udta") continue;
    for (const Mp4Box& item : mp4_boxes(box.payload)) {
      if (item.type == "HMMT") hmmt_marks(item.payload, marks);
      if (item.type == "GPMF") gpmf_marks(item.payload, marks);
    }
  }
  marks.erase(std::remove_if(marks.begin(), marks.end(), [](double s) { return !(s < kMaxMarkSeconds); }),
              marks.end());
  // unique compares only with the last mark kept, so it needs sorted input: 10.00, 10.08 and 10.15
  // become 10.00 and 10.15.
  std::sort(marks.begin(), marks.end());
  // The same press can be in both places; marks within 0.1 s are one.
  marks.erase(std::unique(marks.begin(), marks.end(), [](double a, double b) { return std::fabs(a - b) < 0.1; }),
              marks.end());
  return marks;
}

std::vector<double> read_hilight_tags(const std::string& path) {
  std::optional<std::string> moov;
  try {
    moov = read_moov(MediaFile::open(path));
  } catch (const MediaFileError&) {
    return {};
  }
  if (!moov) return {};
  return hilight_tags_in_moov(*moov);
}

int merge_rider_marks(Json& highlights, const std::vector<double>& marks, double clip_duration) {
  if (!highlights.is_array()) highlights = Json::array();
  int added = 0;
  for (const double mark : marks) {
    // A duration of 0 or less means the length is unknown, and then no mark is dropped or cut at
    // the clip's end.
    if (clip_duration > 0 && mark > clip_duration) continue;
    Json* covering = nullptr;
    for (auto& h : highlights) {
      if (!h.is_object()) continue;
      if (moment_start(h) <= mark && mark <= moment_end(h)) {
        covering = &h;
        break;
      }
    }
    // The pointer is used before anything is appended, since push_back may move the array's
    // elements.
    if (covering != nullptr) {
      if ((*covering).value("excitement", 0) < kRiderMarkLevel) (*covering)["excitement"] = kRiderMarkLevel;
      (*covering)["rider_marked"] = true;
      continue;
    }
    const double start = std::max(0.0, mark - kRiderMarkBefore);
    const double end = clip_duration > 0 ? std::min(clip_duration, mark + kRiderMarkAfter) : mark + kRiderMarkAfter;
    Json h = Json::object();
    // Rounding outwards keeps the whole span: a mark at 10.5 s covers 6.5 to 13.5 and is written
    // as 6 to 14.
    h["timecode"] = minutes_seconds_rounded(std::floor(start));
    h["end_timecode"] = minutes_seconds_rounded(std::ceil(end));
    h["category"] = "other";
    h["excitement"] = kRiderMarkLevel;
    h["description"] = "Rider-marked moment";
    h["audio_cue"] = false;
    h["source"] = "hilight";
    h["rider_marked"] = true;
    highlights.push_back(std::move(h));
    ++added;
  }
  return added;
}

}  // namespace zelko
