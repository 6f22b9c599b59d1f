/*
 * Turns the stored description of moments into the values a render needs: which view of each
 * moment to show, the stretch of clip to cut, canvas, frame rate, bitrate, filter chain, encoder
 * arguments and file names. Moments are read with from_json, and show_fitting_views then has to
 * run before with_angle_cuts, which cuts to the first angle in the list and clears the angles. The
 * offsets of angles obey one rule throughout: a time on the angle's clip is the time on the lead's
 * clip plus the offset. Results depend on the arguments alone, since nothing but a constant table
 * is kept between calls.
 */
#include "render/render_plan.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "core/records.hpp"
#include "core/rounding.hpp"
#include "core/text.hpp"
#include "core/timecode.hpp"
#include "media/moment_match.hpp"
#include "media/slow_motion.hpp"
#include "media/probe.hpp"
#include "telemetry/track.hpp"

namespace zelko {
namespace {

// Rounds half the value and doubles it, so the result is even, as 4:2:0 video needs: 1706.67 gives
// 853, then 1706.
int even_round(double v) { return 2 * static_cast<int>(round_half_even(v / 2)); }

// A missing key or a value that is not a boolean counts as false, so a stored 1 or "true" does not
// switch anything on.
bool flag(const Json& j, const char* key) { return j.contains(key) && j[key].is_boolean() && j[key].get<bool>(); }

double number(const Json& j, const char* key, double fallback) {
  return j.contains(key) && j[key].is_number() ? j[key].get<double>() : fallback;
}

// Speech windows of one clip's times on another's (its seconds plus `offset`).
Json moved_speech_windows(const Json& windows, double offset) {
  // Anything but an array goes back as it came, so a null stays null and does not become an empty
  // list.
  if (!windows.is_array()) return windows;
  Json moved = Json::array();
  for (const auto& sw : windows) {
    // An entry that is not a pair of strings is dropped, so the result can be shorter than the
    // input.
    if (!sw.is_array() || sw.size() < 2 || !sw[0].is_string() || !sw[1].is_string()) continue;
    moved.push_back(Json::array({precise_timecode(timecode_to_seconds(sw[0].get<std::string>()) + offset),
                                 precise_timecode(timecode_to_seconds(sw[1].get<std::string>()) + offset)}));
  }
  return moved;
}

// A clip whose size is unknown counts as kNeither, and so does every clip when no size lookup was
// given.
Orientation orientation_of_clip(const ShownSize& size_of, const std::string& path) {
  const auto shown = size_of ? size_of(path) : std::nullopt;
  return shown ? orientation_of(*shown) : Orientation::kNeither;
}

// A fixed aspect ratio decides at once. Otherwise the most frequent size among the clips of
// settled moments does, and with none of known size the output is landscape. A square winner gives
// kNeither.
Orientation output_orientation(const std::vector<RenderMoment>& moments, const std::string& aspect_ratio,
                               const ShownSize& size_of) {
  if (aspect_ratio == "9:16") return Orientation::kPortrait;
  if (aspect_ratio == "16:9") return Orientation::kLandscape;
  std::vector<Size> settled;
  for (const RenderMoment& m : moments) {
    // A lead that may still be swapped for an angle has no say, or the views would be judged by
    // clips that might not be shown.
    if (!m.angles.empty() && !m.angle_chosen) continue;
    if (const auto shown = size_of ? size_of(m.video_path) : std::nullopt) settled.push_back(*shown);
  }
  return settled.empty() ? Orientation::kLandscape : orientation_of(base_size(settled));
}

// The moment as its angle `to` films it; the former lead becomes an angle.
RenderMoment shown_from(const RenderMoment& m, size_t to) {
  // With the lead at 10 to 14 s and an angle at offset 3, the new lead runs from 13 to 17 s, the
  // old one becomes an angle at -3, and another angle at offset 5 ends up at 2.
  const RenderAngle view = m.angles[to];
  const double offset = view.offset;
  RenderMoment out = m;
  out.video_path = view.video_path;
  out.upside_down = view.upside_down;
  // The angle's clip may have started after the moment did, so the start is held at 0. The end
  // needs no such limit because show_fitting_views picks only views where it stays above 0.
  out.timecode = precise_timecode(std::max(0.0, timecode_to_seconds(m.timecode) + offset));
  out.end_timecode = precise_timecode(timecode_to_seconds(m.end_timecode) + offset);
  out.speech_windows = moved_speech_windows(m.speech_windows, offset);
  if (m.peak) out.peak = *m.peak + offset;
  // The crop was chosen on the former lead's picture and does not carry over to another camera's.
  out.crop.reset();
  out.angles = {RenderAngle{m.video_path, -offset, m.upside_down}};
  for (size_t i = 0; i < m.angles.size(); ++i) {
    if (i != to) out.angles.push_back(RenderAngle{m.angles[i].video_path, m.angles[i].offset - offset, m.angles[i].upside_down});
  }
  return out;
}

}  // namespace

// The three strings are read strictly: value() throws when one is present with another type, or
// when the input is no object. Numbers and flags fall back to their defaults instead.
RenderMoment RenderMoment::from_json(const Json& j) {
  RenderMoment m;
  m.video_path = j.value("video_path", std::string());
  m.timecode = j.value("timecode", std::string());
  m.end_timecode = j.value("end_timecode", std::string());
  m.padding = number(j, "padding", 2.0);
  m.pre_roll = number(j, "pre_roll", 2.0);
  m.upside_down = flag(j, "upside_down");
  m.overlay_speed = flag(j, "overlay_speed");
  m.overlay_altitude = flag(j, "overlay_altitude");
  m.overlay_gforce = flag(j, "overlay_gforce");
  m.overlay_heart_rate = flag(j, "overlay_heart_rate");
  m.overlay_power = flag(j, "overlay_power");
  m.overlay_cadence = flag(j, "overlay_cadence");
  m.speech_windows = j.contains("speech_windows") ? j["speech_windows"] : Json();
  if (j.contains("angles")) m.angles = render_angles(j["angles"]);
  if (j.contains("crop")) m.crop = crop_choice_from_json(j["crop"]);
  // Both lists are read alike, each into its own member; entries that are not strings are skipped.
  for (const auto& [key, into] : {std::pair{"moment_ids", &m.moment_ids}, std::pair{"shows", &m.legacy_shows}}) {
    const Json& list = member_or_null(j, key);
    if (!list.is_array()) continue;
    for (const auto& t : list) {
      if (t.is_string()) into->push_back(t.get<std::string>());
    }
  }
  m.peak = stored_peak(j);
  m.slow_motion = slow_motion_wanted(j);
  return m;
}

// An entry without a path is skipped, so positions in the result may differ from those in the
// JSON. A missing offset means 0.
std::vector<RenderAngle> render_angles(const Json& angles) {
  std::vector<RenderAngle> out;
  if (!angles.is_array()) return out;
  for (const auto& a : angles) {
    if (!a.is_object() || !a.contains("video_path") || !a["video_path"].is_string()) continue;
    out.push_back(RenderAngle{a["video_path"].get<std::string>(), number(a, "offset", 0.0), flag(a, "upside_down")});
  }
  return out;
}

// Splits a moment in the middle, the first half from the lead and the second from its first angle.
// Moment 10 to 14 s with 2 s of pre-roll and padding has the window 8 to 16 and the middle 12; an
// angle at offset 3 gives 8 to 12 on the lead, then 15 to 19 on the angle. Moments without angles
// or with too short a window pass unchanged.
std::vector<RenderMoment> with_angle_cuts(const std::vector<RenderMoment>& moments) {
  std::vector<RenderMoment> out;
  for (const RenderMoment& m : moments) {
    const SegmentWindow w = segment_window(m, std::nullopt);
    if (m.angles.empty() || w.duration() < kAngleSwitchMinSec) {
      out.push_back(m);
      continue;
    }
    const RenderAngle& angle = m.angles.front();
    const double middle = (w.start + w.end) / 2;
    // The angle's clip had not begun at the switch, so it has no picture for the start of the
    // second half; the lead keeps the whole moment.
    if (middle + angle.offset < 0) {
      out.push_back(m);
      continue;
    }
    RenderMoment first = m;
    first.timecode = precise_timecode(w.start);
    // The window already includes pre-roll and padding. Left in place, they would be added again
    // by segment_window and repeat footage around the cut.
    first.pre_roll = 0;
    first.end_timecode = precise_timecode(middle);
    first.padding = 0;
    first.angles.clear();
    RenderMoment second = m;
    second.video_path = angle.video_path;
    second.upside_down = angle.upside_down;
    second.timecode = precise_timecode(middle + angle.offset);
    second.pre_roll = 0;
    second.end_timecode = precise_timecode(w.end + angle.offset);
    second.padding = 0;
    // With no angles left, neither half is split again if the list passes through here twice.
    second.angles.clear();
    second.continues_previous = true;
    // Speech windows are the lead's times: moved onto the angle's clip.
    second.speech_windows = moved_speech_windows(m.speech_windows, angle.offset);
    out.push_back(std::move(first));
    out.push_back(std::move(second));
  }
  return out;
}

// Swaps in an angle where the lead does not match the output's orientation, and returns how many
// moments were swapped. A view chosen explicitly is left alone, and so is a lead for which no
// angle fits.
size_t show_fitting_views(std::vector<RenderMoment>& moments, const std::string& aspect_ratio, const ShownSize& size_of) {
  const Orientation output = output_orientation(moments, aspect_ratio, size_of);
  if (output == Orientation::kNeither) return 0;
  size_t moved = 0;
  for (RenderMoment& m : moments) {
    if (m.angles.empty() || m.angle_chosen) continue;
    const auto fits = [&](const std::string& path) { return orientation_of_clip(size_of, path) == output; };
    if (!fits(m.video_path)) {
      // An angle whose clip starts after the moment has ended does not show it.
      const auto view = std::find_if(m.angles.begin(), m.angles.end(), [&](const RenderAngle& a) {
        return fits(a.video_path) && timecode_to_seconds(m.end_timecode) + a.offset > 0;
      });
      if (view != m.angles.end()) {
        m = shown_from(m, static_cast<size_t>(view - m.angles.begin()));
        ++moved;
      }
    }
    // Fitting angles move to the front, otherwise keeping their order, because with_angle_cuts
    // takes the first one. This also applies to moments whose lead already fitted.
    std::stable_partition(m.angles.begin(), m.angles.end(), [&](const RenderAngle& a) { return fits(a.video_path); });
  }
  return moved;
}

// Pairs each clip with the first track that overlaps it in time; clips without a path, duration or
// recording time are left out.
std::vector<ClipOnTrack> clips_on_tracks(const Json& session) {
  std::vector<ClipOnTrack> out;
  const Json& tracks = member_or_null(session, "tracks");
  const Json& results = member_or_null(session, "results");
  if (!tracks.is_array() || !results.is_array()) return out;
  for (const auto& r : results) {
    const std::string path = text_member(r, "video_path");
    const Json& info = member_or_null(r, "video_info");
    const Json& duration = member_or_null(info, "duration");
    const auto recorded = recorded_time(info);
    if (path.empty() || !duration.is_number() || !recorded) continue;
    for (const auto& t : tracks) {
      const Json& offset = member_or_null(t, "offset");
      const Json& start = member_or_null(t, "start");
      const Json& end = member_or_null(t, "end");
      if (!offset.is_number() || !start.is_number() || !end.is_number()) continue;
      // The offset moves the clip's recording time onto the track's clock. Recorded at 1000 with
      // offset 20 and length 30, it covers 1020 to 1050, which meets a track starting at 1040 but
      // not one starting at 1051. Touching ends count as overlap.
      const double from = *recorded + offset.get<double>();
      const double length = duration.get<double>();
      if (from > end.get<double>() || from + length < start.get<double>()) continue;
      out.push_back(ClipOnTrack{path, text_member(t, "path"), from, length});
      break;
    }
  }
  return out;
}

// Reads "30000/1001" as a fraction and "25" as 25/1. Anything unreadable, zero or negative, such
// as "0/0", becomes 30/1, so the denominator returned is always positive.
FrameRate parse_frame_rate(const std::string& text) {
  const auto slash = text.find('/');
  const auto num = parse_integer(text.substr(0, slash));
  const auto den = slash == std::string::npos ? std::optional<long long>(1) : parse_integer(text.substr(slash + 1));
  if (!num || !den || *num <= 0 || *den <= 0) return {30, 1};
  return {*num, *den};
}

// The most frequent rate wins, and on a tie the faster one: two clips at 25/1 and two at 30/1 give
// 30/1.
std::string pick_target_fps(const std::vector<FrameRate>& rates) {
  if (rates.empty()) return "30/1";
  struct Count {
    FrameRate rate;
    int n;
    size_t first;
  };
  std::vector<Count> counts;
  for (size_t i = 0; i < rates.size(); ++i) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const Count& c) { return c.rate == rates[i]; });
    if (it == counts.end()) {
      counts.push_back({rates[i], 1, i});
    } else {
      ++it->n;
    }
  }
  const auto value = [](const FrameRate& r) { return static_cast<double>(r.num) / std::max<long long>(r.den, 1); };
  const auto best = std::min_element(counts.begin(), counts.end(), [&](const Count& a, const Count& b) {
    if (a.n != b.n) return a.n > b.n;
    if (value(a.rate) != value(b.rate)) return value(a.rate) > value(b.rate);
    return a.first < b.first;
  });
  return best->rate.text();
}

// The most frequent size wins, and on a tie the one with more pixels. If those are equal too, as
// with 1920x1080 and 1080x1920, the one seen first stays, since min_element keeps the earliest.
Size base_size(const std::vector<Size>& sizes) {
  if (sizes.empty()) return {1920, 1080};
  std::vector<std::pair<Size, int>> counts;
  for (const auto& s : sizes) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == s; });
    if (it == counts.end()) {
      counts.emplace_back(s, 1);
    } else {
      ++it->second;
    }
  }
  const auto best = std::min_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    // Widened before multiplying, so that large sizes cannot overflow int.
    return static_cast<long long>(a.first.width) * a.first.height > static_cast<long long>(b.first.width) * b.first.height;
  });
  return best->first;
}

Orientation orientation_of(const Size& shown) {
  if (shown.width <= 0 || shown.height <= 0 || shown.width == shown.height) return Orientation::kNeither;
  return shown.width > shown.height ? Orientation::kLandscape : Orientation::kPortrait;
}

// A vertical output has one fixed size, whatever the resolution asked for. A named resolution sets
// the height and takes the width from the base's shape; any other keeps the base size, made even.
Size render_canvas(const Size& base, const std::string& resolution, const std::string& aspect_ratio) {
  if (aspect_ratio == "9:16") return {kVerticalWidth, kVerticalHeight};
  if (resolution == "1080p" || resolution == "720p") {
    const int h = resolution == "1080p" ? 1080 : 720;
    // 2704x1520 at 1080p works out at 1921.26 wide and becomes 1922x1080. The inner limit avoids
    // dividing by a height of 0, the outer one a width of 0.
    return {std::max(2, even_round(static_cast<double>(base.width) / std::max(base.height, 1) * h)), h};
  }
  return {std::max(2, even_round(base.width)), std::max(2, even_round(base.height))};
}

// Each side is rounded to even by itself, so the shape can shift slightly: 1920x1080 divided by 7
// gives 274x154.
Size draft_canvas(const Size& canvas, int divisor) {
  if (divisor <= 1) return canvas;
  return {std::max(2, even_round(static_cast<double>(canvas.width) / divisor)),
          std::max(2, even_round(static_cast<double>(canvas.height) / divisor))};
}

std::string render_bitrate(const std::string& quality, const std::string& resolution) {
  static const std::map<std::string, std::map<std::string, std::string>> kBitrates{
      {"high", {{"1080p", "20M"}, {"720p", "12M"}}},
      {"medium", {{"1080p", "12M"}, {"720p", "8M"}}},
      {"low", {{"1080p", "6M"}, {"720p", "4M"}}},
  };
  // Must come before the lookup: the rows hold only these two resolutions, and at() throws for any
  // other key. An unknown quality uses the medium row.
  if (resolution != "1080p" && resolution != "720p") return "30M";
  const auto row = kBitrates.find(quality);
  return (row == kBitrates.end() ? kBitrates.at("medium") : row->second).at(resolution);
}

// A lower number means better quality and a larger file; an unknown quality gets the middle value.
int render_crf(const std::string& quality) {
  if (quality == "high") return 19;
  if (quality == "low") return 25;
  return 22;
}

std::string sanitize_filename(const std::string& title, const std::string& fallback) {
  std::string cleaned;
  for (char c : repair_utf8(title)) {
    // Testing byte by byte cannot damage UTF-8, whose multibyte characters consist of bytes from
    // 128 up. The cast matters where char is signed, as those bytes would be negative and pass for
    // control characters.
    const bool reserved = std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos ||
                          static_cast<unsigned char>(c) < 32 || c == 127;
    cleaned.push_back(reserved ? ' ' : c);
  }
  std::string collapsed;
  for (char c : cleaned) {
    const bool space = c == ' ' || c == '\t';
    if (space && (collapsed.empty() || collapsed.back() == ' ')) continue;
    collapsed.push_back(space ? ' ' : c);
  }
  // Leading dots would hide the file (or name the folder itself).
  while (!collapsed.empty() && (collapsed.front() == '.' || collapsed.front() == ' ')) collapsed.erase(0, 1);
  while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
  if (collapsed.empty()) return fallback;
  // At most 100 characters and 200 bytes (file systems count bytes: 255 at
  // most, and " (12).mp4" may follow), cut between characters.
  std::string cut = utf8_prefix(collapsed, 100);
  if (cut.size() > 200) {
    // Steps back over continuation bytes to the start of a character. With 100 characters of three
    // bytes, byte 200 lies inside the 67th, so the cut falls at 198 and 66 whole characters
    // remain.
    size_t end = 200;
    while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80) --end;
    cut.resize(end);
  }
  // The cut may have landed just after a space, so the end is trimmed once more.
  std::string_view t = trim(cut);
  return t.empty() ? fallback : std::string(t);
}

// Start and end on the clip's own clock, with pre-roll and padding included. Without a clip
// duration the end is not capped and may lie beyond the clip.
SegmentWindow segment_window(const RenderMoment& m, std::optional<double> clip_duration) {
  SegmentWindow w;
  w.start = std::max(0.0, timecode_to_seconds(m.timecode) - m.pre_roll);
  w.end = timecode_to_seconds(m.end_timecode) + m.padding;
  if (clip_duration) w.end = std::min(w.end, *clip_duration);
  // A moment past the clip's end gives an empty window, not a reversed one: a start of 12 on a
  // clip of 10 s becomes 10 to 10.
  w.start = std::min(w.start, w.end);
  return w;
}

// Filters run in the order they are added. Flipping comes before the crop, so the crop path
// applies to the upright picture, and the fades come last, so the padding fades as well.
std::string segment_video_chain(const Size& canvas, bool vertical, bool upside_down, bool fade_in,
                                std::optional<double> fade_out_duration, const std::string& colour,
                                const std::string& crop_x) {
  std::vector<std::string> parts{"sidedata=mode=delete:type=DISPLAYMATRIX"};
  if (upside_down) parts.emplace_back("hflip,vflip");
  if (vertical) {
    // Cover the canvas, then crop: works for sources of any shape. The crop
    // follows its path (quoted: the expression holds commas).
    const std::string x = crop_x.empty() ? "" : ":x='" + crop_x + "':y=(in_h-out_h)/2";
    parts.push_back(fmt::format("scale={0}:{1}:force_original_aspect_ratio=increase,crop={0}:{1}{2},setsar=1", canvas.width,
                                canvas.height, x));
  } else {
    // Fits the whole picture inside the canvas and centres it between bars: 1440x1080 on 1920x1080
    // gets 240 pixels on each side. Square pixels are set in both branches so the pieces agree.
    parts.push_back(fmt::format("scale={0}:{1}:force_original_aspect_ratio=decrease:force_divisible_by=2,"
                                "pad={0}:{1}:(ow-iw)/2:(oh-ih)/2,setsar=1",
                                canvas.width, canvas.height));
  }
  // The output's colour, once the pictures are at the canvas's size.
  if (!colour.empty()) parts.push_back(colour);
  if (fade_in) parts.emplace_back("fade=in:st=0:d=1");
  // The fade lasts one second and finishes with the piece: at 5.5 s long it starts at 4.5. Pieces
  // shorter than a second start fading at 0.
  if (fade_out_duration) parts.push_back(fmt::format("fade=out:st={}:d=1", ffmpeg_seconds(std::max(0.0, *fade_out_duration - 1))));
  std::string chain;
  for (const auto& p : parts) chain += (chain.empty() ? "" : ",") + p;
  return chain;
}

// Pieces can be joined by copying only if their streams match, so rate, timescale, codec and audio
// format are set here for all callers. A change for one piece alone would break the join.
std::vector<std::string> shared_output_args(const FfmpegTools& tools, const std::string& rate, const std::string& bitrate,
                                            const std::optional<Colour>& hdr, int crf) {
  std::vector<std::string> args{"-r", rate, "-fps_mode", "cfr", "-video_track_timescale", kTrackTimescale};
  if (hdr) {
    // HDR needs 10-bit HEVC. The colour description goes both to x265 and to FFmpeg's own options,
    // so that stream and container agree. This branch works by bitrate and does not use the CRF.
    args.insert(args.end(), {"-c:v", "libx265", "-preset", tools.x264_preset, "-profile:v", "main10", "-pix_fmt",
                             "yuv420p10le", "-b:v", bitrate, "-x265-params",
                             "colorprim=bt2020:transfer=" + hdr->transfer + ":colormatrix=bt2020nc:log-level=error",
                             "-color_primaries", "bt2020", "-color_trc", hdr->transfer, "-colorspace", "bt2020nc",
                             "-tag:v", "hvc1"});
  } else {
    for (auto& a : h264_quality_args(tools, crf, bitrate)) args.push_back(a);
  }
  args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-ac", "2"});
  return args;
}

// FFmpeg's concat list has no escapes inside single quotes, so a quote in the name closes the
// string, adds an escaped quote and opens it again: it's.mp4 becomes 'it'\''s.mp4'.
std::string concat_line(const std::filesystem::path& file) {
  std::string quoted;
  for (char c : file.string()) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return "file '" + quoted + "'";
}

std::string nothing_reachable_sentence(const std::vector<std::string>& paths, bool reel) {
  if (reel) return "No reachable clips for this reel";
  return "File not found: " + shortened(repair_utf8(paths.empty() ? std::string() : paths.front()));
}

// Counts by file name without its folder, so clips of the same name in two folders share one
// sentence. Sentences follow the order in which the names first appear.
std::vector<std::string> left_out_sentences(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, size_t>> counts;
  for (const auto& p : paths) {
    const std::string name = std::filesystem::path(p).filename().string();
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == name; });
    if (it == counts.end()) {
      counts.emplace_back(name, 1);
    } else {
      ++it->second;
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, n] : counts) {
    out.push_back(n == 1 ? fmt::format("{} could not be found, so its moment was left out.", name)
                         : fmt::format("{} could not be found, so its {} moments were left out.", name, n));
  }
  return out;
}

}  // namespace zelko
