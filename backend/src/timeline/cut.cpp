/*
 * Turns entries and options into a Cut: a list of clips, the sequence's rate, size and title, and
 * pieces that refer to clips by index; helpers at the end write file URLs, XML text and timecodes.
 * cut_of puts the entries' clips first and in order, so an entry and its clip share an index, and
 * appends clips for other angles after them. Pieces come from the plan in the options or, without
 * one, from the entries' highlights; both routes end in add_piece, which trims to the clip,
 * matches angles and plans slow motion. Positions are kept in seconds and turned into frames on
 * request.
 */
#include "timeline/cut.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "core/records.hpp"
#include "core/rounding.hpp"
#include "core/text.hpp"
#include "media/probe.hpp"

namespace zelko {
namespace {

long long cut_rounded(double v) { return static_cast<long long>(round_half_even(v)); }

// A missing, null or text value gives the fallback; a fractional number is rounded.
long long cut_int_member(const Json& obj, const char* key, long long fallback) {
  const Json& v = member_or_null(obj, key);
  if (!v.is_number()) return fallback;
  return v.is_number_integer() ? v.get<long long>() : cut_rounded(v.get<double>());
}

// The last dot ends the stem, so "ride.part1.mp4" gives "ride.part1"; a name whose only dot comes
// first, such as ".clip", is kept whole.
std::string cut_stem_of(const std::string& path) {
  std::string name = base_name(path);
  const auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

double cut_rate_value(Rate r) { return static_cast<double>(r.num) / static_cast<double>(std::max<long long>(r.den, 1)); }

}  // namespace

// At least one frame, even when the length is unknown and stored as 0. Ten seconds at 30000/1001
// are 299.7 frames, rounded to 300.
long long CutClip::frames() const { return std::max(1LL, cut_rounded(seconds * cut_rate_value(rate))); }

// Category "climb" at level 7 reads "CLIMB [7/10]"; level 0 counts as not known and prints "?".
std::string CutMarker::note() const {
  std::string c = to_upper_ascii(category);
  if (c.empty()) c = "OTHER";
  return c + " [" + (level != 0 ? std::to_string(level) : std::string("?")) + "/10]";
}

double CutPiece::played_seconds() const { return (out - in) + (ramp ? ramp->added_seconds() : 0.0); }

long long CutPiece::in_frame(const CutClip& c) const { return cut_rounded(in * cut_rate_value(c.rate)); }

long long CutPiece::length_frames(const CutClip& c) const {
  const long long first = in_frame(c);
  long long length = std::max(1LL, cut_rounded((out - in) * cut_rate_value(c.rate)));
  // Start and length are rounded separately and can together pass the clip's end: from frame 90 of
  // 100, a length of 15 becomes 10.
  if (first + length > c.frames()) length = std::max(1LL, c.frames() - first);
  return length;
}

double Cut::seconds() const {
  double total = 0;
  for (const auto& p : pieces) total += p.played_seconds();
  return total;
}

CutClip cut_clip_of(const FcpxmlEntry& e) {
  CutClip c;
  c.path = e.video_path;
  c.name = cut_stem_of(e.video_path);
  c.rate = Rate{std::max(1LL, cut_int_member(e.video_info, "fps_num", 30)), std::max(1LL, cut_int_member(e.video_info, "fps_den", 1))};
  const Json& d = member_or_null(e.video_info, "duration");
  // Zero stands for an unknown length; add_piece then leaves the end of a piece uncapped.
  c.seconds = d.is_number() ? std::max(0.0, d.get<double>()) : 0.0;
  c.start_frames = std::max(0LL, cut_int_member(e.video_info, "start_frames", 0));
  const DisplaySize shown = displayed_size(e.video_info);
  c.width = shown.width > 0 ? shown.width : 1920;
  c.height = shown.height > 0 ? shown.height : 1080;
  const Json& audio = member_or_null(e.video_info, "has_audio");
  // A missing flag counts as having audio; it takes an explicit false to turn it off.
  c.has_audio = !audio.is_boolean() || audio.get<bool>();
  // Clamped while still 64-bit, so the casts to int below cannot overflow; zero or less falls back
  // to 2 channels and 48000 Hz.
  const long long channels = std::clamp(cut_int_member(e.video_info, "audio_channels", 0), 0LL, 1024LL);
  const long long sample_rate = std::clamp(cut_int_member(e.video_info, "audio_rate", 0), 0LL, 10'000'000LL);
  c.audio_channels = static_cast<int>(channels > 0 ? channels : 2);
  c.audio_rate = static_cast<int>(sample_rate > 0 ? sample_rate : 48000);
  c.colour_transfer = text_member(e.video_info, "color_transfer");
  if (c.colour_transfer != "arib-std-b67" && c.colour_transfer != "smpte2084") c.colour_transfer.clear();
  return c;
}

Cut cut_of(const std::vector<FcpxmlEntry>& entries, const FcpxmlOptions& options) {
  Cut cut;
  // One clip per entry, even when two entries name the same file: add_piece uses the same index
  // for cut.clips and entries. Removing duplicates here would break that.
  for (const auto& e : entries) cut.clips.push_back(cut_clip_of(e));
  const auto clip_of_path = [&cut](const std::string& path) -> std::optional<size_t> {
    for (size_t i = 0; i < cut.clips.size(); ++i) {
      if (cut.clips[i].path == path) return i;
    }
    return std::nullopt;
  };
  for (const auto& e : options.angle_clips) {
    if (!e.video_path.empty() && !clip_of_path(e.video_path)) cut.clips.push_back(cut_clip_of(e));
  }
  if (cut.clips.empty()) return cut;
  cut.rate = options.slow_motion ? slow_motion_output_rate(cut.clips[0].rate) : cut.clips[0].rate;
  // The sequence stands as most of its clips do (landscape on a tie), at
  // the size of the first of those.
  size_t portrait = 0;
  for (const auto& c : cut.clips) portrait += c.height > c.width ? 1 : 0;
  const bool stands = portrait * 2 > cut.clips.size();
  // A match exists in either case, so the iterator can be dereferenced: more than half portrait
  // means there is a portrait clip, otherwise at least one is not. Two portrait clips of four give
  // landscape, three of five portrait; a square clip counts as landscape.
  const auto framing = std::find_if(cut.clips.begin(), cut.clips.end(), [&](const CutClip& c) { return (c.height > c.width) == stands; });
  cut.width = framing->width;
  cut.height = framing->height;
  cut.title = std::string(trim(options.title));
  if (cut.title.empty()) cut.title = entries.size() == 1 ? cut.clips[0].name + " - Highlights" : "Batch Highlights";

  // c0 and c1 bound the footage to use, s and e the moment itself; the first pair is trimmed to
  // the clip, and a piece with nothing left is dropped.
  const auto add_piece = [&](size_t i, double c0, double c1, double s, double e, const Json& h) {
    const CutClip& c = cut.clips[i];
    CutPiece p;
    p.clip = i;
    p.in = std::max(0.0, c0);
    p.out = c.seconds > 0 ? std::min(c.seconds, c1) : c1;
    if (p.out - p.in <= 0) return;
    CutMarker marker;
    marker.at = std::clamp(s, p.in, p.out);
    marker.description = in_units(text_member(h, "description"), options.units);
    marker.category = text_member(h, "category");
    marker.level = moment_level(h);
    p.marker = marker;
    const Json& angles = member_or_null(h, "angles");
    for (const auto& a : angles.is_array() ? angles : Json::array()) {
      const auto k = clip_of_path(text_member(a, "video_path"));
      const Json& shift = member_or_null(a, "offset");
      if (!k || *k == i || !shift.is_number()) continue;
      const CutClip& ac = cut.clips[*k];
      CutAngle angle;
      angle.clip = *k;
      angle.offset = shift.get<double>();
      // The offset leads from this clip's time to the other's. A piece from 10 to 20 s with offset
      // -12 maps to -2 to 8, cut to 0 to 8; under one frame of the other clip, the angle is left
      // out.
      angle.in = std::max(p.in + angle.offset, 0.0);
      angle.out = std::min(p.out + angle.offset, ac.seconds > 0 ? ac.seconds : p.out + angle.offset);
      if (angle.out - angle.in < 1.0 / cut_rate_value(ac.rate)) continue;
      p.angles.push_back(angle);
    }
    if (options.slow_motion) {
      SlowMoment moment{p.in, p.out, s, e, stored_peak(h), slow_motion_wanted(h), {}};
      const Json& speech = entries.size() > i ? entries[i].speech : Json::array();
      for (const auto& w : speech.is_array() ? speech : Json::array()) {
        moment.speech.emplace_back(timecode_seconds(w, "timecode"), timecode_seconds(w, "end_timecode"));
      }
      p.ramp = plan_moment_slow_motion(moment, c.rate, cut.rate).ramp;
    }
    cut.pieces.push_back(std::move(p));
  };
  if (!options.pieces.empty()) {
    for (const auto& piece : options.pieces) {
      if (piece.entry >= entries.size()) continue;
      const double s = timecode_seconds(piece.moment, "timecode");
      add_piece(piece.entry, piece.start, piece.end, s, std::max(s, timecode_seconds(piece.moment, "end_timecode")), piece.moment);
    }
    // A plan replaces the highlights entirely, even if none of its pieces could be used.
    return cut;
  }
  // Without a plan: each entry's highlights in turn, with padding and pre-roll.
  for (size_t i = 0; i < entries.size(); ++i) {
    const Json& highlights = entries[i].highlights;
    for (const auto& h : highlights.is_array() ? highlights : Json::array()) {
      const double s = timecode_seconds(h, "timecode");
      double e = member_or_null(h, "end_timecode").is_string() ? timecode_seconds(h, "end_timecode") : s;
      if (e <= s) e = s + 1;
      // Pre-roll extends the start alone. A moment from 30 to 35 s with padding 2 and pre-roll 3
      // asks for 25 to 37.
      add_piece(i, s - options.padding - options.pre_roll, e + options.padding, s, e, h);
    }
  }
  return cut;
}

std::string file_url(const std::string& path) {
  static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/";
  std::string src = "file://";
  for (unsigned char c : path) {
    // Works byte by byte, so a space becomes %20 and "é" in UTF-8 becomes %C3%A9. The 0x80 test is
    // needed because isalnum follows the locale and may accept higher bytes.
    if ((std::isalnum(c) != 0 && c < 0x80) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      src.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      src += '%';
      src += kHex[c >> 4];
      src += kHex[c & 15];
    }
  }
  return src;
}

std::string xml_text(const std::string& text) {
  std::string clean = repair_utf8(text);
  // U+FFFE and U+FFFF are valid UTF-8 but not allowed in XML 1.0, so they are removed after the
  // repair.
  for (const char* bad : {"\xEF\xBF\xBE", "\xEF\xBF\xBF"}) {
    for (size_t at; (at = clean.find(bad)) != std::string::npos;) clean.erase(at, 3);
  }
  std::string out;
  for (char c : clean) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      default:
        // XML 1.0 does not allow these control characters even when escaped; a space keeps the
        // words around them apart.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out.push_back(' ');
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

std::string smpte_timecode(long long frames, Rate rate) {
  frames = std::max(0LL, frames);
  const long long nominal = std::max(1LL, cut_rounded(cut_rate_value(rate)));
  const bool drop = rate.den == 1001 && (nominal == 30 || nominal == 60);
  if (drop) {
    // Drop-frame: frame numbers 0 and 1 (0-3 at 60) are skipped at the start
    // of every minute but each tenth.
    const long long dropped = nominal / 15;
    const long long per_ten = nominal * 60 * 10 - dropped * 9;
    const long long per_minute = nominal * 60 - dropped;
    const long long tens = frames / per_ten;
    const long long rest = frames % per_ten;
    // At 30000/1001, dropped is 2, per_ten 17982 and per_minute 1798. Frame 1799 gains nothing and
    // reads 00:00:59;29; frame 1800 gains 2 and reads 00:01:00;02; frame 17982 gains 18 and reads
    // 00:10:00;00.
    frames += dropped * 9 * tens + (rest > dropped ? dropped * ((rest - dropped) / per_minute) : 0);
  }
  const long long ff = frames % nominal;
  const long long total_seconds = frames / nominal;
  return fmt::format("{:02}:{:02}:{:02}{}{:02}", total_seconds / 3600, (total_seconds / 60) % 60, total_seconds % 60,
                     drop ? ';' : ':', ff);
}

}  // namespace zelko
