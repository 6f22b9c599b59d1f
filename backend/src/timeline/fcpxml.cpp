#include "timeline/fcpxml.hpp"
#include "timeline/cut.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "core/media_path.hpp"
#include "core/records.hpp"
#include "core/rounding.hpp"
#include "core/task_group.hpp"
#include "core/text.hpp"
#include "core/timecode.hpp"
#include "media/probe.hpp"
#include "media/slow_motion.hpp"

namespace zelko {
namespace {

// Seconds become frames through this one function, so cuts, markers and retime points round alike.
long long rounded(double v) { return static_cast<long long>(round_half_even(v)); }

std::string str_member(const Json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_string() ? obj[key].get<std::string>() : "";
}

// Attribute text: "&", the double quote and "<" escaped (as marker values
// always were; for names and paths too, so that any file name gives a
// well-formed document).
std::string escaped(const std::string& text) { return xml_text(text); }

// Frames as an exact fraction of a second, left unreduced: 100 frames at 30000/1001 give
// 100100/30000s. Nothing is rounded, so 29.97 material does not drift.
std::string time_text(long long frames, long long num, long long den) {
  return std::to_string(frames * den) + "/" + std::to_string(num) + "s";
}

// "JUMP [8/10]", as every timeline's marker notes a moment.
std::string marker_note(const Json& h) {
  CutMarker marker;
  marker.category = str_member(h, "category");
  marker.level = moment_level(h);
  return marker.note();
}

struct Clip {
  long long num, den, start, frames;
  int width, height;  // as shown
  double seconds;
  std::string name, path;
  std::string colour_space;
  // The clip's sound: none, or its first stream's channels and rate (Hz).
  bool has_audio;
  long long audio_channels, audio_rate;
};

// The source's colour as FCPXML names it (primaries-transfer-matrix codes
// and a name), so that the editor reads HDR footage as HDR.
std::string colour_space_of(const Json& video_info) {
  const Json& transfer = member_or_null(video_info, "color_transfer");
  if (transfer == "arib-std-b67") return "9-18-9 (Rec. 2020 HLG)";
  if (transfer == "smpte2084") return "9-16-9 (Rec. 2020 PQ)";
  // Standard dynamic range, and also the answer for a missing or unknown transfer.
  return "1-1-1 (Rec. 709)";
}

// The asset's sound as its file has it (nothing for a clip without any); a
// record that does not know its channels or rate says stereo at 48 kHz.
std::string audio_attributes(const Clip& c) {
  if (!c.has_audio) return "";
  return " audioSources=\"1\" audioChannels=\"" + std::to_string(c.audio_channels > 0 ? c.audio_channels : 2) +
         "\" audioRate=\"" + std::to_string(c.audio_rate > 0 ? c.audio_rate : 48000) + "\"";
}

std::string indent(int level) { return std::string(static_cast<size_t>(level) * 4, ' '); }


// The clip as every timeline reads its probe record (timeline/cut), with
// its colour as FCPXML names it.
Clip clip_of(const FcpxmlEntry& e) {
  const CutClip cut = cut_clip_of(e);
  Clip c;
  c.num = cut.rate.num;
  c.den = cut.rate.den;
  c.start = cut.start_frames;
  c.seconds = cut.seconds;
  c.width = cut.width;
  c.height = cut.height;
  // The asset is the whole file.
  c.frames = cut.frames();
  c.name = cut.name;
  c.path = cut.path;
  c.colour_space = colour_space_of(e.video_info);
  c.has_audio = cut.has_audio;
  c.audio_channels = cut.audio_channels;
  c.audio_rate = cut.audio_rate;
  return c;
}

}  // namespace

void use_probed_video_info(const FfmpegTools& tools, std::vector<FcpxmlEntry>& entries) {
  constexpr size_t kProbes = 4;
  for_each_index("fcpxml probes", entries.size(), kProbes, [&](size_t i) {
    FcpxmlEntry& e = entries[i];
    if (media_path_problem(e.video_path)) return;
    if (auto info = get_video_info(tools, e.video_path)) e.video_info = std::move(*info);
  });
}

// The target changes the version attribute and nothing else in the document.
const char* fcpxml_version(FcpxmlTarget target) { return target == FcpxmlTarget::kResolve ? "1.10" : "1.13"; }

std::string write_fcpxml(const std::vector<FcpxmlEntry>& entries, const FcpxmlOptions& options) {
  if (entries.empty()) throw std::invalid_argument("an FCPXML timeline needs at least one clip");
  std::vector<Clip> clips;
  for (const auto& e : entries) clips.push_back(clip_of(e));
  // Assets of the clips angles show, where they are not entries.
  const auto asset_of = [&clips](const std::string& path) -> std::optional<size_t> {
    for (size_t i = 0; i < clips.size(); ++i) {
      if (clips[i].path == path) return i;
    }
    return std::nullopt;
  };
  for (const auto& e : options.angle_clips) {
    if (!e.video_path.empty() && !asset_of(e.video_path)) clips.push_back(clip_of(e));
  }
  const Rate sequence_rate = options.slow_motion && options.cut ? slow_motion_output_rate({clips[0].num, clips[0].den})
                                                                 : Rate{clips[0].num, clips[0].den};
  const long long n0 = sequence_rate.num;
  const long long d0 = sequence_rate.den;

  std::string spine;
  long long offset = 0;  // sequence frames
  const auto to_sequence = [&](long long frames, const Clip& c) {
    return rounded(static_cast<double>(frames) * c.den / c.num * n0 / d0);
  };
  using Markers = std::vector<std::pair<long long, const Json*>>;
  // One asset-clip: in the storyline (lane 0, at the sequence's offset) or
  // connected to its parent (lane n, at a time of the parent's own).
  const auto asset_clip = [&](size_t i, int lane, const std::string& at, long long start, long long frames,
                              const Markers& markers, const std::string& connected, int level,
                              const std::string& retime = "") {
    const Clip& c = clips[i];
    std::string out = indent(level) + "<asset-clip ref=\"r" + std::to_string(i + 2) + "\"" +
                      (lane != 0 ? " lane=\"" + std::to_string(lane) + "\"" : std::string()) + " offset=\"" + at +
                      "\" name=\"" + escaped(c.name) + "\" start=\"" + time_text(start, c.num, c.den) +
                      "\" duration=\"" + time_text(frames, c.num, c.den) + "\" format=\"r" + std::to_string(100 + i) +
                      "\" tcFormat=\"NDF\"" + (c.has_audio ? " audioRole=\"dialogue\"" : "") + ">\n";
    out += retime;
    out += connected;
    for (const auto& [mark, h] : markers) {
      // Every marker stays inside its asset-clip.
      const long long inside = std::clamp(mark, start, start + std::max(0LL, frames - 1));
      out += indent(level + 1) + "<marker start=\"" + time_text(inside, c.num, c.den) + "\" duration=\"" +
             time_text(1, c.num, c.den) + "\" value=\"" + escaped(in_units(str_member(*h, "description"), options.units)) + "\" note=\"" +
             escaped(marker_note(*h)) + "\"/>\n";
    }
    out += indent(level) + "</asset-clip>\n";
    return out;
  };
  const auto whole_markers = [](const Clip& c, const Json& highlights) {
    Markers markers;
    const double rate = static_cast<double>(c.num) / c.den;
    if (highlights.is_array()) {
      for (const auto& h : highlights) markers.emplace_back(c.start + rounded(timecode_seconds(h, "timecode") * rate), &h);
    }
    return markers;
  };

  // One cut piece: the window c0..c1 of entry i's clip, showing the moment
  // h (from s to e), in the storyline.
  const auto cut_piece = [&](size_t i, double c0, double c1, double s, double e, const Json& h) {
    const Clip& c = clips[i];
    const double rate = static_cast<double>(c.num) / c.den;
    // Frames at the clip's exact rate, so cuts deep into a 29.97 clip land where they should.
    const long long first = c.start + rounded(c0 * rate);
    long long length = std::max(1LL, rounded((c1 - c0) * rate));
    if (first + length > c.start + c.frames) length = std::max(1LL, c.start + c.frames - first);
    // Other cameras' views of the same ride seconds, connected above.
    std::string connected;
    int lane = 0;
    const Json& angles = member_or_null(h, "angles");
    for (const auto& a : angles.is_array() ? angles : Json::array()) {
      const auto k = asset_of(text_member(a, "video_path"));
      const Json& shift = member_or_null(a, "offset");
      if (!k || *k == i || !shift.is_number()) continue;
      const Clip& ac = clips[*k];
      const double arate = static_cast<double>(ac.num) / ac.den;
      const double from = std::max(c0 + shift.get<double>(), 0.0);
      const double to = std::min(c1 + shift.get<double>(), static_cast<double>(ac.frames) / arate);
      if (to - from < 1.0 / arate) continue;
      const long long at = first + rounded((from - shift.get<double>() - c0) * rate);
      connected += asset_clip(*k, ++lane, time_text(at, c.num, c.den), ac.start + rounded(from * arate),
                              std::max(1LL, rounded((to - from) * arate)), {}, "", 6);
    }
    // Slowed at its peak: a retime over the whole media, the same speed
    // everywhere but the ramp and stretch (clip time -> media time).
    long long shown = length;
    long long mark = c.start + rounded(s * rate);
    std::string retime;
    if (options.slow_motion) {
      SlowMoment moment{static_cast<double>(first - c.start) / rate, static_cast<double>(first - c.start + length) / rate, s,
                        e, stored_peak(h), slow_motion_wanted(h), {}};
      for (const auto& w : entries[i].speech.is_array() ? entries[i].speech : Json::array()) {
        moment.speech.emplace_back(timecode_seconds(w, "timecode"), timecode_seconds(w, "end_timecode"));
      }
      const SlowMotionPlan plan = plan_moment_slow_motion(moment, {c.num, c.den}, sequence_rate);
      if (plan.ramp) {
        const long long added = rounded(plan.ramp->added_seconds() * rate);
        std::vector<std::pair<long long, long long>> points{{c.start, c.start}};
        const auto point = [&points](long long time, long long value) {
          if (time > points.back().first && value >= points.back().second) points.emplace_back(time, value);
        };
        for (const auto& [out, in] : ramp_corners(*plan.ramp)) point(first + rounded(out * rate), first + rounded(in * rate));
        point(c.start + c.frames + added, c.start + c.frames);
        retime = indent(6) + "<timeMap>\n";
        for (const auto& [time, value] : points) {
          retime += indent(7) + "<timept time=\"" + time_text(time, c.num, c.den) + "\" value=\"" +
                    time_text(value, c.num, c.den) + "\" interp=\"linear\"/>\n";
        }
        retime += indent(6) + "</timeMap>\n";
        shown = length + added;
        mark = first + rounded(plan.ramp->to_output(s - moment.window_start) * rate);
      }
    }
    spine += asset_clip(i, 0, time_text(offset, n0, d0), first, shown, {{mark, &h}}, connected, 5, retime);
    offset += to_sequence(shown, c);
  };

  std::vector<bool> placed(entries.size(), false);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (placed[i]) continue;
    const Clip& c = clips[i];
    const Json& highlights = entries[i].highlights;
    if (!options.cut) {
      // Whole clips of one ride: the earliest on the ride carries the others.
      std::vector<size_t> group{i};
      for (size_t j = i + 1; j < entries.size(); ++j) {
        if (!placed[j] && options.ride.same_group(c.path, clips[j].path)) group.push_back(j);
      }
      const auto ride_start = [&](size_t k) { return options.ride.to_ride(clips[k].path, 0).value_or(0.0); };
      std::stable_sort(group.begin(), group.end(), [&](size_t a, size_t b) { return ride_start(a) < ride_start(b); });
      const size_t parent = group.front();
      const Clip& p = clips[parent];
      const double parent_rate = static_cast<double>(p.num) / p.den;
      std::string connected;
      int lane = 0;
      for (size_t k : group) {
        placed[k] = true;
        if (k == parent) continue;
        const long long at = p.start + rounded((ride_start(k) - ride_start(parent)) * parent_rate);
        connected += asset_clip(k, ++lane, time_text(at, p.num, p.den), clips[k].start, clips[k].frames,
                                whole_markers(clips[k], entries[k].highlights), "", 6);
      }
      spine += asset_clip(parent, 0, time_text(offset, n0, d0), p.start, p.frames, whole_markers(p, entries[parent].highlights),
                          connected, 5);
      offset += to_sequence(p.frames, p);
      continue;
    }
    placed[i] = true;
    if (!options.pieces.empty() || !highlights.is_array()) continue;
    for (const auto& h : highlights) {
      const double s = timecode_seconds(h, "timecode");
      double e = h.contains("end_timecode") && h["end_timecode"].is_string() ? timecode_seconds(h, "end_timecode") : s;
      if (e <= s) e = s + 1;
      cut_piece(i, std::max(0.0, s - options.padding - options.pre_roll), std::min(c.seconds, e + options.padding), s, e, h);
    }
  }
  if (options.cut) {
    for (const auto& p : options.pieces) {
      if (p.entry >= entries.size()) continue;
      const double s = timecode_seconds(p.moment, "timecode");
      const double e = std::max(s, timecode_seconds(p.moment, "end_timecode"));
      const double c0 = std::max(0.0, p.start);
      const double c1 = clips[p.entry].seconds > 0 ? std::min(clips[p.entry].seconds, p.end) : p.end;
      if (c1 - c0 <= 0) continue;
      cut_piece(p.entry, c0, c1, s, e, p.moment);
    }
  }

  std::string title = std::string(trim(options.title));
  if (title.empty()) title = entries.size() == 1 ? clips[0].name + " - Highlights" : "Batch Highlights";
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n";
  doc += std::string("<fcpxml version=\"") + fcpxml_version(options.target) + "\">\n";
  doc += indent(1) + "<resources>\n";
  // The timeline stands as most of its clips do (landscape on a tie), at
  // the size of the first of those: a ride that opens on a portrait phone
  // clip stays a landscape timeline.
  size_t portrait = 0;
  for (const Clip& c : clips) portrait += c.height > c.width;
  const bool stands = portrait * 2 > clips.size();
  const Clip& framing =
      *std::find_if(clips.begin(), clips.end(), [&](const Clip& c) { return (c.height > c.width) == stands; });
  doc += indent(2) + "<format id=\"r1\" frameDuration=\"" + time_text(1, n0, d0) + "\" width=\"" +
         std::to_string(framing.width) + "\" height=\"" + std::to_string(framing.height) +
         "\" colorSpace=\"1-1-1 (Rec. 709)\"/>\n";
  for (size_t i = 0; i < clips.size(); ++i) {
    const Clip& c = clips[i];
    const std::string format = "r" + std::to_string(100 + i);
    doc += indent(2) + "<format id=\"" + format + "\" frameDuration=\"" + time_text(1, c.num, c.den) + "\" width=\"" +
           std::to_string(c.width) + "\" height=\"" + std::to_string(c.height) + "\" colorSpace=\"" + c.colour_space +
           "\"/>\n";
    doc += indent(2) + "<asset id=\"r" + std::to_string(i + 2) + "\" name=\"" + escaped(c.name) + "\" uid=\"" +
           escaped(c.name + "_" + std::to_string(i)) + "\" start=\"" + time_text(c.start, c.num, c.den) + "\" duration=\"" +
           time_text(c.frames, c.num, c.den) + "\" hasVideo=\"1\" format=\"" + format + "\"" +
           (c.has_audio ? " hasAudio=\"1\"" : "") + " videoSources=\"1\"" + audio_attributes(c) + ">\n";
    doc += indent(3) + "<media-rep kind=\"original-media\" src=\"" + escaped(file_url(c.path)) + "\"/>\n";
    doc += indent(2) + "</asset>\n";
  }
  doc += indent(1) + "</resources>\n";
  doc += indent(1) + "<event name=\"" + escaped(title) + "\">\n";
  doc += indent(2) + "<project name=\"" + escaped(title) + "\">\n";
  doc += indent(3) + "<sequence format=\"r1\" duration=\"" + time_text(offset, n0, d0) +
         "\" tcStart=\"0s\" tcFormat=\"NDF\" audioLayout=\"stereo\" audioRate=\"48k\">\n";
  doc += indent(4) + "<spine>\n" + spine + indent(4) + "</spine>\n";
  doc += indent(3) + "</sequence>\n";
  doc += indent(2) + "</project>\n";
  doc += indent(1) + "</event>\n";
  doc += "</fcpxml>\n";
  return doc;
}

}  // namespace zelko
