/*
 * Turns a cut's pieces into whole sequence frames. Each window is measured in whole frames of its
 * own clip, converted to seconds, lengthened by its ramp and only then rounded at the sequence's
 * rate. Angles are placed against the span their piece received, so record_spans has to run before
 * angle_span.
 */
#include "timeline/cut_record.hpp"

#include <algorithm>
#include <cmath>

#include "core/rounding.hpp"
#include "core/text.hpp"

namespace zelko {

long long frames_at(double seconds, Rate rate) {
  return static_cast<long long>(round_half_even(seconds * rate.value()));
}

namespace {

double window_seconds(const Cut& cut, const CutPiece& p) {
  const CutClip& c = cut.clips[p.clip];
  return static_cast<double>(p.length_frames(c)) / c.rate.value();
}

double played_seconds(const Cut& cut, const CutPiece& p) {
  return window_seconds(cut, p) + (p.ramp ? p.ramp->added_seconds() : 0.0);
}

}  // namespace

std::vector<RecordSpan> record_spans(const Cut& cut) {
  std::vector<RecordSpan> spans;
  long long at = 0;
  for (const auto& p : cut.pieces) {
    const long long length = std::max(1LL, frames_at(played_seconds(cut, p), cut.rate));
    spans.push_back({at, length});
    // Summing the rounded lengths, instead of rounding running seconds, leaves no gap or overlap
    // between neighbours.
    at += length;
  }
  return spans;
}

AngleSpan angle_span(const Cut& cut, const CutPiece& piece, const RecordSpan& span, const CutAngle& angle) {
  AngleSpan a;
  const long long end = span.start + span.length;
  // Taking off the offset turns the angle's clip seconds into the piece's: in 12, offset 2 and
  // piece.in 8 start the angle 2 seconds into the piece, 60 frames at 30 fps.
  a.span.start = std::clamp(span.start + frames_at(angle.in - angle.offset - piece.in, cut.rate), span.start, end);
  const long long length = frames_at(angle.out - angle.in, cut.rate);
  a.span.length = std::max(0LL, std::min(a.span.start + length, end) - a.span.start);
  a.in = angle.in;
  a.out = angle.in + static_cast<double>(a.span.length) / cut.rate.value();
  return a;
}

bool drop_frame(Rate rate) {
  const long long nominal = std::llround(rate.value());
  return rate.den == 1001 && (nominal == 30 || nominal == 60);
}

long long hour_frames(Rate rate) {
  const long long nominal = std::max(1LL, static_cast<long long>(std::llround(rate.value())));
  // Drop-frame skips 2 numbers (4 at 59.94) in 54 of the hour's 60 minutes: 108000 - 108 = 107892
  // at 29.97.
  return nominal * 3600 - (drop_frame(rate) ? nominal / 15 * 54 : 0);
}

std::string xml_safe(std::string_view text) {
  std::string clean = repair_utf8(text);
  for (const char* bad : {"\xEF\xBF\xBE", "\xEF\xBF\xBF"}) {
    for (size_t at; (at = clean.find(bad)) != std::string::npos;) clean.replace(at, 3, " ");
  }
  for (char& c : clean) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') c = ' ';
  }
  return clean;
}

}  // namespace zelko
