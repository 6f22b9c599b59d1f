/*
 * Builds the timeline as a tree of JSON objects and writes it out at the end. Each piece adds a
 * clip to the video track, a copy to the sound track if its file has audio, and its angles to
 * tracks of their own. Two time scales meet here: video clips are measured in frames of their own
 * files, while the other tracks are placed in sequence frames worked out from the seconds of video
 * laid so far. Each of those other tracks has an end counter that `otio_place` reads and advances,
 * so items must be added in timeline order. The tracks are moved into the stack only once all
 * pieces are in.
 */
#include "timeline/otio.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/json.hpp"
#include "core/records.hpp"
#include "timeline/cut.hpp"
#include "timeline/cut_record.hpp"

namespace zelko {
namespace {

// `value` counts frames of `rate`, not seconds: 50 at rate 25 is 2 s.
Json otio_time(double value, Rate rate) {
  return Json{{"OTIO_SCHEMA", "RationalTime.1"}, {"rate", rate.value()}, {"value", value}};
}

// Takes the start first, although the JSON lists the duration first. A duration of 0 marks a
// single point, as the markers use it.
Json otio_range(double start, double duration, Rate rate) {
  return Json{
      {"OTIO_SCHEMA", "TimeRange.1"}, {"duration", otio_time(duration, rate)}, {"start_time", otio_time(start, rate)}};
}

Json otio_track(const char* name, const char* kind) {
  // A null `source_range` means the track is used whole, from its first child to its last.
  return Json{{"OTIO_SCHEMA", "Track.1"}, {"metadata", Json::object()}, {"name", name},
              {"source_range", nullptr},  {"effects", Json::array()},   {"markers", Json::array()},
              {"enabled", true},          {"children", Json::array()},  {"kind", kind}};
}

Json otio_gap(long long frames, Rate rate) {
  return Json{{"OTIO_SCHEMA", "Gap.1"},
              {"metadata", Json::object()},
              {"name", ""},
              {"source_range", otio_range(0, static_cast<double>(frames), rate)},
              {"effects", Json::array()},
              {"markers", Json::array()},
              {"enabled", true}};
}

// The clip's file: its own frames from its first timecode, its displayed
// size.
Json otio_reference(const CutClip& c) {
  return Json{
      {"OTIO_SCHEMA", "ExternalReference.1"},
      {"metadata", Json{{"zelko", Json{{"width", c.width},
                                       {"height", c.height},
                                       {"has_audio", c.has_audio},
                                       {"audio_channels", c.has_audio ? c.audio_channels : 0},
                                       {"audio_rate", c.audio_rate}}}}},
      {"name", base_name(c.path)},
      {"available_range", otio_range(static_cast<double>(c.start_frames), static_cast<double>(c.frames()), c.rate)},
      {"available_image_bounds", nullptr},
      {"target_url", file_url(c.path)}};
}

// Source frames `in` onwards of clip c (counted from the file's first
// frame), playing `played` frames at c's rate; a speed other than 1 is a
// linear time warp (OTIO lays a clip by its range's duration: the source
// used is the duration times the scalar).
Json otio_clip(const CutClip& c, double in, double played, double speed) {
  Json effects = Json::array();
  // At normal speed the effects list stays empty. At 0.5, a clip with `played` 100 uses 50 source
  // frames.
  if (speed != 1.0) {
    effects.push_back(Json{{"OTIO_SCHEMA", "LinearTimeWarp.1"},
                           {"metadata", Json::object()},
                           {"name", "Slowed"},
                           {"effect_name", "LinearTimeWarp"},
                           {"time_scalar", speed}});
  }
  // The range is in the file's timecode, like `available_range` in the reference, so the file's
  // first frame number is added: start 90000 and `in` 50 give 90050.
  return Json{
      {"OTIO_SCHEMA", "Clip.1"}, {"metadata", Json::object()},
      {"name", c.name},          {"source_range", otio_range(static_cast<double>(c.start_frames) + in, played, c.rate)},
      {"effects", effects},      {"markers", Json::array()},
      {"enabled", true},         {"media_reference", otio_reference(c)}};
}

// Appends `item` at `at` (frames of `rate`) to a track whose items end at
// `end`, with a gap before it where needed.
void otio_place(Json& t, long long& end, long long at, long long frames, Json item, Rate rate) {
  // Children of a track have no position of their own; each starts where the one before it ends.
  // With `end` 100, an item of 50 frames at 130 needs a gap of 30 and moves `end` to 180.
  if (at > end) t["children"].push_back(otio_gap(at - end, rate));
  t["children"].push_back(std::move(item));
  // An item due before `end` gets no gap and lands at `end`, so the count continues from there and
  // still matches what the track really holds.
  end = std::max(end, at) + frames;
}

}  // namespace

std::string write_otio(const std::vector<FcpxmlEntry>& entries, const FcpxmlOptions& options) {
  if (entries.empty()) throw std::invalid_argument("an OpenTimelineIO timeline needs at least one clip");
  const Cut cut = cut_of(entries, options);
  const std::vector<RecordSpan> spans = record_spans(cut);

  size_t angle_tracks = 0;
  bool any_audio = false;
  for (const auto& p : cut.pieces) {
    // Angle j of a piece goes to track j, so the piece with the most angles decides how many
    // tracks there are.
    angle_tracks = std::max(angle_tracks, p.angles.size());
    any_audio = any_audio || cut.clips[p.clip].has_audio;
  }
  Json video = otio_track("V1", "Video");
  std::vector<Json> angles;
  std::vector<long long> angle_end(angle_tracks, 0);
  for (size_t j = 0; j < angle_tracks; ++j)
    angles.push_back(otio_track(("V" + std::to_string(j + 2)).c_str(), "Video"));
  Json sound = otio_track("A1", "Audio");
  long long sound_end = 0;

  // The video track's clips follow each other at their clips' rates; the
  // other tracks place theirs at the sequence frame where the video's
  // piece begins, so their gaps are whole sequence frames.
  double video_seconds = 0;
  for (size_t i = 0; i < cut.pieces.size(); ++i) {
    const CutPiece& p = cut.pieces[i];
    const CutClip& c = cut.clips[p.clip];
    const double in = static_cast<double>(p.in_frame(c));
    // A ramped piece lasts as long as its span on the sequence, converted to the clip's rate. The
    // minimum of 1 keeps the division below from dividing by zero.
    const double played = p.ramp ? static_cast<double>(std::max(
                                       1LL, frames_at(static_cast<double>(spans[i].length) / cut.rate.value(), c.rate)))
                                 : static_cast<double>(p.length_frames(c));
    // The whole ramp is expressed as one mean speed, source frames over played frames: 100 source
    // frames shown over 200 give 0.5. Since the scalar times `played` is the source length again,
    // the clip still ends on the right source frame.
    const double scalar = p.ramp ? static_cast<double>(p.length_frames(c)) / played : 1.0;
    Json v = otio_clip(c, in, played, scalar);
    if (p.marker) {
      // Marked in the clip's own source time, with the same first frame number added as for its
      // range, so neither the clip's place on the track nor its speed enters into it.
      v["markers"].push_back(
          Json{{"OTIO_SCHEMA", "Marker.2"},
               {"metadata",
                Json{{"zelko",
                      Json{{"note", p.marker->note()}, {"category", p.marker->category}, {"level", p.marker->level}}}}},
               {"name", p.marker->description.empty() ? p.marker->note() : p.marker->description},
               {"color", "RED"},
               {"marked_range",
                otio_range(static_cast<double>(c.start_frames + frames_at(p.marker->at, c.rate)), 0, c.rate)},
               {"comment", p.marker->note()}});
    }
    // Converted from the running total for each piece, not summed from rounded lengths, so
    // rounding errors do not build up along the timeline.
    const long long at = frames_at(video_seconds, cut.rate);
    const long long length = frames_at(played / c.rate.value(), cut.rate);
    video["children"].push_back(std::move(v));
    // The same in point, length and speed as the picture, so both cover the same stretch of
    // source. A piece without audio adds nothing, and the next one with audio gets the gap.
    if (c.has_audio) otio_place(sound, sound_end, at, length, otio_clip(c, in, played, scalar), cut.rate);
    for (size_t j = 0; j < p.angles.size(); ++j) {
      // Given the place computed here, not `spans[i]`, so that the angle lines up with the video
      // track as this function lays it.
      const AngleSpan a = angle_span(cut, p, RecordSpan{at, length}, p.angles[j]);
      // Nothing of the angle falls within the piece. Skipping it leaves the track's end alone, and
      // the next item's gap covers the hole.
      if (a.span.length <= 0) continue;
      const CutClip& ac = cut.clips[p.angles[j].clip];
      const double ain = static_cast<double>(frames_at(a.in, ac.rate));
      // The difference of two rounded ends, raised to one frame if both fall on the same one.
      const double aframes = static_cast<double>(std::max(1LL, frames_at(a.out, ac.rate) - frames_at(a.in, ac.rate)));
      Json item = otio_clip(ac, ain, aframes, 1.0);
      // Whole sequence frames on this track: the clip's length as placed.
      otio_place(angles[j], angle_end[j], a.span.start, frames_at(aframes / ac.rate.value(), cut.rate), std::move(item),
                 cut.rate);
    }
    // Comes last, because until here the total is the start of this piece. 60 frames at 30 fps add
    // 2 s.
    video_seconds += played / c.rate.value();
  }

  Json stack{{"OTIO_SCHEMA", "Stack.1"}, {"metadata", Json::object()}, {"name", "tracks"}, {"source_range", nullptr},
             {"effects", Json::array()}, {"markers", Json::array()},   {"enabled", true},  {"children", Json::array()}};
  // A stack is listed from the bottom up, so V1 comes first and the other cameras lie above it.
  stack["children"].push_back(std::move(video));
  for (auto& t : angles) stack["children"].push_back(std::move(t));
  // The sound track is left out when no piece's main clip has audio; the angles' own audio does
  // not count.
  if (any_audio) stack["children"].push_back(std::move(sound));
  const Json timeline{
      {"OTIO_SCHEMA", "Timeline.1"},
      {"metadata", Json{{"zelko", Json{{"title", cut.title}, {"width", cut.width}, {"height", cut.height}}}}},
      {"name", cut.title},
      {"global_start_time", otio_time(static_cast<double>(hour_frames(cut.rate)), cut.rate)},
      {"tracks", stack}};
  return write_json(timeline, JsonStyle::kIndentedUtf8) + "\n";
}

}  // namespace zelko
