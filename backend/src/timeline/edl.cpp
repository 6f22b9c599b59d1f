/*
 * Writes a cut as a plain-text edit list, one numbered event per piece. The cut is laid out by
 * cut_of and record_spans, reel names are made once per clip, and every timecode is then counted
 * at the sequence's rate, whatever rate the clip has. Ramps, file names, markers and other cameras
 * follow their event as extra lines. The reels and spans are read by index, so they must keep the
 * order of the cut's clips and pieces.
 */
#include "timeline/edl.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "core/records.hpp"
#include "core/text.hpp"
#include "timeline/cut.hpp"
#include "timeline/cut_record.hpp"

namespace zelko {
namespace {

constexpr size_t kEdlReelLength = 8;

// One line of text: no line breaks or control characters.
std::string edl_line(const std::string& text) {
  // The format is read line by line, so a line break inside a name would otherwise start a line of
  // its own.
  std::string line = repair_utf8(text);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return std::string(trim(line));
}

const char* edl_channels(const CutClip& c) {
  if (!c.has_audio) return "V";
  return c.audio_channels >= 2 ? "AA/V" : "B";
}

}  // namespace

std::vector<std::string> edl_reel_names(const std::vector<std::string>& clip_names) {
  std::vector<std::string> reels;
  for (const auto& name : clip_names) {
    std::string base;
    for (unsigned char c : name) {
      // Bytes of non-ASCII characters are dropped. The unsigned char matters, since isalnum is
      // undefined for negative values.
      if (c < 0x80 && std::isalnum(c) != 0) base.push_back(static_cast<char>(std::toupper(c)));
    }
    // A name without any ASCII letter or digit still needs a reel; a second one becomes CLIP2.
    if (base.empty()) base = "CLIP";
    std::string reel = base.substr(0, kEdlReelLength);
    // The number replaces the tail, so the limit of 8 holds: two clips named "Camera front" give
    // CAMERAFR and CAMERAF2. The search covers all earlier reels, so a numbered reel cannot repeat
    // one already given out.
    for (int n = 2; std::find(reels.begin(), reels.end(), reel) != reels.end(); ++n) {
      const std::string number = std::to_string(n);
      reel = base.substr(0, kEdlReelLength - number.size()) + number;
    }
    reels.push_back(reel);
  }
  return reels;
}

std::string write_edl(const std::vector<FcpxmlEntry>& entries, const FcpxmlOptions& options) {
  if (entries.empty()) throw std::invalid_argument("an EDL needs at least one clip");
  const Cut cut = cut_of(entries, options);
  const std::vector<RecordSpan> spans = record_spans(cut);
  std::vector<std::string> names;
  for (const auto& c : cut.clips) names.push_back(c.name);
  const std::vector<std::string> reels = edl_reel_names(names);
  const Rate rate = cut.rate;
  const long long record_start = hour_frames(rate);
  const auto tc = [&](long long frames) { return smpte_timecode(frames, rate); };
  // A clip's seconds as source frames at the sequence's rate, counted from
  // the clip's own first timecode.
  const auto source = [&](const CutClip& c, double seconds) {
    // Going through seconds converts between rates: a 60 fps clip starting at frame 3600 is 60
    // seconds in, so its second 2 is frame 1860 of a 30 fps sequence. The sum is rounded once.
    return frames_at(static_cast<double>(c.start_frames) / c.rate.value() + seconds, rate);
  };

  // Titles of at most 70 bytes, cut between characters.
  std::string title = edl_line(cut.title);
  if (title.size() > 70) {
    // If byte 70 is a UTF-8 continuation byte, the cut moves back to that character's first byte
    // and drops the whole character.
    size_t end = 70;
    while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) --end;
    title.resize(end);
  }
  std::string edl = "TITLE: " + title + "\n";
  edl += drop_frame(rate) ? "FCM: DROP FRAME\n" : "FCM: NON-DROP FRAME\n";
  for (size_t i = 0; i < cut.pieces.size(); ++i) {
    const CutPiece& p = cut.pieces[i];
    const CutClip& c = cut.clips[p.clip];
    const RecordSpan& span = spans[i];
    const double window = static_cast<double>(p.length_frames(c)) / c.rate.value();
    const double from = static_cast<double>(p.in_frame(c)) / c.rate.value();
    const long long src_in = source(c, from);
    // At its own speed a piece's source is as long as its record side.
    const long long src_out = p.ramp ? src_in + std::max(1LL, frames_at(window, rate)) : src_in + span.length;
    const long long rec_in = record_start + span.start;
    edl += fmt::format("\n{:03}  {:<8} {:<5} C        {} {} {} {}\n", i + 1, reels[p.clip], edl_channels(c), tc(src_in),
                       tc(src_out), tc(rec_in), tc(rec_in + span.length));
    if (p.ramp) {
      // The mean speed of the ramp, in source frames a second.
      const double fps = static_cast<double>(src_out - src_in) / static_cast<double>(span.length) *
                         static_cast<double>(std::llround(rate.value()));
      edl += fmt::format("M2   {:<8}       {:05.1f}                {}\n", reels[p.clip], fps, tc(src_in));
      edl += fmt::format("* SLOWED TO 1/{:g} SPEED FROM {} TO {}, LAID AT ITS MEAN SPEED\n", p.ramp->factor,
                         tc(source(c, from + p.ramp->slow_start)), tc(source(c, from + p.ramp->slow_end)));
    }
    edl += "* FROM CLIP NAME: " + edl_line(base_name(c.path)) + "\n";
    if (p.marker) {
      std::string comment = p.marker->note();
      if (!p.marker->description.empty()) comment += " " + p.marker->description;
      edl += "* COMMENT: " + edl_line(comment) + "\n";
    }
    // Other cameras are notes only; they get no event and take no event number.
    for (const auto& angle : p.angles) {
      const AngleSpan a = angle_span(cut, p, span, angle);
      if (a.span.length <= 0) continue;
      const CutClip& ac = cut.clips[angle.clip];
      edl += fmt::format("* OTHER CAMERA: {} {} {} AT {}\n", reels[angle.clip], tc(source(ac, a.in)),
                         tc(source(ac, a.in) + a.span.length), tc(record_start + a.span.start));
    }
  }
  return edl;
}

}  // namespace zelko
