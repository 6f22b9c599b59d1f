/*
 * Converts a cut from seconds to whole frames, and holds the small writers that turn such numbers
 * into MLT's XML. `mlt_layout` goes through the pieces once with a running timeline frame, and
 * each piece starts where the rounded length of the last one ended, so rounding leaves no gap or
 * overlap on the main track. Clip lengths and speed lists use the indexes of `cut.clips` and can
 * still grow until the last piece is done, so they are to be read only from the finished layout.
 * The writers keep no state, and their property values are escaped in one place, `mlt_property`.
 */
#include "timeline/mlt_layout.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "core/rounding.hpp"
#include "core/text.hpp"

namespace zelko {
namespace {

// Halves go to the even frame: at 25 fps, 0.5 s is 12.5 and becomes 12, while 1.5 s is 37.5 and
// becomes 38.
long long frames_of(double seconds, double fps) { return static_cast<long long>(round_half_even(seconds * fps)); }

}  // namespace

MltLayout mlt_layout(const Cut& cut) {
  MltLayout layout;
  layout.rate = cut.rate;
  const double fps = cut.rate.value();
  layout.speeds.resize(cut.clips.size());
  // At least one frame, so that the last frame, length - 1, is never negative.
  for (const auto& c : cut.clips) layout.clip_frames.push_back(std::max(1LL, frames_of(c.seconds, fps)));
  // A clip whose probe did not say its length is as long as its pieces need.
  const auto reach = [&](size_t clip, long long frame) {
    if (cut.clips[clip].seconds <= 0) layout.clip_frames[clip] = std::max(layout.clip_frames[clip], frame);
  };

  std::vector<long long> track_ends;  // of the angle tracks
  long long at = 0;
  for (const auto& p : cut.pieces) {
    MltPiece piece;
    piece.start = at;
    const long long first = frames_of(p.in, fps);
    // Has to come before `room` is taken. With an unknown length, in 4 s and out 10 s at 25 fps,
    // the clip grows to 250 frames and leaves room for 150; without this, the piece would shrink
    // to a single frame.
    reach(p.clip, frames_of(p.out, fps));
    const long long room = std::max(1LL, layout.clip_frames[p.clip] - first);
    if (!p.ramp) {
      // `room` is at least 1, which also keeps the clamp's bounds in order.
      piece.stretches.push_back({p.clip, 1, first, std::clamp(frames_of(p.out - p.in, fps), 1LL, room)});
    } else {
      // Each stretch between two corners of the ramp at its own mean speed:
      // the window's start and end at the clip's speed, the ramps down and
      // up, the slowed stretch (one source frame per frame shown).
      const auto corners = ramp_corners(*p.ramp);
      // In a corner, `first` is seconds played and `second` is source seconds, both counted from
      // the start of the piece.
      for (size_t k = 0; k + 1 < corners.size(); ++k) {
        const long long from = frames_of(corners[k].first, fps);
        // The difference of two rounded corners, not a rounded duration: neighbours share a
        // corner, so the lengths add up to the rounded whole, and a stretch skipped for having no
        // frames takes nothing from the total.
        const long long length = frames_of(corners[k + 1].first, fps) - from;
        if (length < 1) continue;
        const double played = corners[k + 1].first - corners[k].first;
        const double source = corners[k + 1].second - corners[k].second;
        // Passing the speed through its text form keeps exactly the value that the document will
        // state, 1.1 s of source over 1.5 s becoming 0.733333. Speeds that differ only beyond six
        // decimals thereby compare equal in the search below.
        double speed = std::stod(mlt_speed_text(played > 0 ? source / played : 1));
        // So close to normal, the plain clip is used, which keeps its sound and needs no timewarp
        // producer.
        if (std::abs(speed - 1) < 1e-3) speed = 1;
        const double source_at = p.in + corners[k].second;
        // Frame numbers of a timewarp producer count slowed time, hence the division: source
        // second 10 at speed 0.5 and 25 fps is frame 500, not 250.
        piece.stretches.push_back({p.clip, speed, frames_of(source_at / speed, fps), length});
        if (speed != 1) {
          auto& speeds = layout.speeds[p.clip];
          // A speed is listed once per clip however many pieces use it, and its position here
          // becomes part of the producer's id.
          if (std::find(speeds.begin(), speeds.end(), speed) == speeds.end()) speeds.push_back(speed);
        }
      }
      // A ramp too short for any stretch to reach one frame plays at normal speed instead, so
      // every piece has at least one frame, as the marker's clamp needs.
      if (piece.stretches.empty()) piece.stretches.push_back({p.clip, 1, first, std::clamp(frames_of(p.out - p.in, fps), 1LL, room)});
    }
    for (const auto& s : piece.stretches) piece.length += s.length;
    if (p.marker) {
      // The marker is in seconds of the clip, so under a ramp it has to be mapped to the time at
      // which that source second is played.
      const double into = p.ramp ? p.ramp->to_output(p.marker->at - p.in) : p.marker->at - p.in;
      piece.marker = at + std::clamp(frames_of(into, fps), 0LL, piece.length - 1);
      const std::string words(trim(p.marker->description));
      piece.marker_text = words.empty() ? p.marker->note() : words + " (" + p.marker->note() + ")";
    }
    for (const auto& a : p.angles) {
      MltAngle angle;
      angle.clip = a.clip;
      // `a.in - a.offset` is the angle's start in the main clip's seconds. With p.in 20, a.in 16
      // and offset -5, that is 21, so the angle starts 1 s into the piece.
      angle.start = at + std::max(0LL, frames_of(a.in - a.offset - p.in, fps));
      angle.in = frames_of(a.in, fps);
      reach(a.clip, frames_of(a.out, fps));
      // The shortest of what the angle has, what is left of the piece and what is left of the
      // angle's clip. Nothing left drops the angle before a track is opened for it.
      angle.length = std::min({frames_of(a.out - a.in, fps), at + piece.length - angle.start,
                               layout.clip_frames[a.clip] - angle.in});
      if (angle.length < 1) continue;
      // One end per track is enough to find room: with ends {300, 200}, an angle at 250 goes to
      // track 1, and one at 150 opens track 2.
      const auto free = std::find_if(track_ends.begin(), track_ends.end(), [&](long long end) { return end <= angle.start; });
      // Taken before the push_back, which may invalidate `free`. When no track has room, this
      // index is the slot that the push_back adds.
      angle.track = static_cast<size_t>(free - track_ends.begin());
      if (free == track_ends.end()) track_ends.push_back(0);
      track_ends[angle.track] = angle.start + angle.length;
      piece.angles.push_back(angle);
    }
    at += piece.length;
    layout.pieces.push_back(std::move(piece));
  }
  layout.frames = std::max(1LL, at);
  layout.angle_tracks = track_ends.size();
  return layout;
}

std::string mlt_profile_line(const Cut& cut) {
  const long long w = std::max(1, cut.width);
  const long long h = std::max(1, cut.height);
  // Reduces the size to its aspect: 1920x1080 has the divisor 120 and gives 16:9. Sizes below 1
  // were raised to 1, so the divisor is never zero.
  const long long g = std::gcd(w, h);
  return fmt::format(
      "<profile description=\"{}x{} {:.2f} fps\" width=\"{}\" height=\"{}\" progressive=\"1\" sample_aspect_num=\"1\" "
      "sample_aspect_den=\"1\" display_aspect_num=\"{}\" display_aspect_den=\"{}\" frame_rate_num=\"{}\" "
      "frame_rate_den=\"{}\" colorspace=\"709\"/>",
      w, h, cut.rate.value(), w, h, w / g, h / g, cut.rate.num, cut.rate.den);
}

std::string mlt_xml_text(const std::string& text) {
  // ">" too: "]]>" may not stand in an element's text.
  std::string out;
  // The escape is added to the result of `xml_text`, so its ampersand is not itself escaped again.
  for (char c : xml_text(text)) {
    if (c == '>') {
      out += "&gt;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string mlt_speed_text(double speed) {
  // Six decimals always leave a point for the trimming to stop at, so zeros of the whole part
  // survive: "10.000000" becomes "10." and then "10".
  std::string text = fmt::format("{:.6f}", speed);
  while (text.size() > 1 && text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string mlt_clock(long long frames, Rate rate) {
  // Rounded once to milliseconds and then split, so a carry reaches the seconds and minutes: 1500
  // frames at 25 fps are 60000 ms, "00:01:00.000". Negative frames count as 0, and hours are not
  // wrapped.
  const long long ms = static_cast<long long>(std::llround(static_cast<double>(std::max(0LL, frames)) * 1000.0 / rate.value()));
  return fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3'600'000, (ms / 60'000) % 60, (ms / 1000) % 60, ms % 1000);
}

std::string mlt_property(int indent, const std::string& name, const std::string& value) {
  return std::string(static_cast<size_t>(indent), ' ') + "<property name=\"" + mlt_xml_text(name) + "\">" + mlt_xml_text(value) +
         "</property>\n";
}

std::string mlt_blank(long long length) { return length > 0 ? fmt::format("    <blank length=\"{}\"/>\n", length) : ""; }

std::string mlt_clip_producer(const std::string& element, const std::string& id, const CutClip& clip, long long frames,
                              const std::string& extra) {
  std::string out = "  <" + element + " id=\"" + id + "\" in=\"0\" out=\"" + std::to_string(frames - 1) + "\">\n";
  out += mlt_property(4, "length", std::to_string(frames));
  out += mlt_property(4, "eof", "pause");
  out += mlt_property(4, "resource", clip.path);
  out += mlt_property(4, "mlt_service", "avformat-novalidate");
  out += mlt_property(4, "seekable", "1");
  out += extra;
  return out + "  </" + element + ">\n";
}

std::string mlt_warp_producer(const std::string& id, const CutClip& clip, long long frames, double speed,
                              const std::string& extra) {
  const long long warped = mlt_warped_frames(frames, speed);
  const std::string text = mlt_speed_text(speed);
  std::string out = "  <producer id=\"" + id + "\" in=\"0\" out=\"" + std::to_string(warped - 1) + "\">\n";
  out += mlt_property(4, "length", std::to_string(warped));
  out += mlt_property(4, "eof", "pause");
  // Timewarp's resource is the speed, a colon and the path. The same text goes into `warp_speed`,
  // so the two cannot disagree.
  out += mlt_property(4, "resource", text + ":" + clip.path);
  out += mlt_property(4, "mlt_service", "timewarp");
  out += mlt_property(4, "warp_speed", text);
  out += mlt_property(4, "warp_resource", clip.path);
  out += mlt_property(4, "warp_pitch", "0");
  out += mlt_property(4, "seekable", "1");
  // No sound for the slowed stretch (the finished video is silent there too).
  out += mlt_property(4, "audio_index", "-1");
  out += extra;
  return out + "  </producer>\n";
}

long long mlt_warped_frames(long long frames, double speed) {
  // Rounded up so that the end of the clip stays within reach: 100 frames at 0.3 are 333.3 and
  // become 334. The lower limit on the speed prevents a division by zero.
  return std::max(1LL, static_cast<long long>(std::ceil(static_cast<double>(frames) / std::max(speed, 1e-3))));
}

}  // namespace zelko
