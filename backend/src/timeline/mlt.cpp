/*
 * Turns a cut into one XML string in three stages. `cut_of` and `mlt_layout` first settle the
 * clips, the frame numbers and the tracks, and after that nothing is recalculated, only written
 * out. The clip producers come first, then the playlists that use them, then the tractor that
 * stacks the playlists as tracks. The parts are tied together by id strings alone, so an id built
 * in one place must be spelled the same way where another element refers to it.
 */
#include "timeline/mlt.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "timeline/cut.hpp"
#include "timeline/mlt_layout.hpp"

namespace zelko {
namespace {

// `speed` is the position in `layout.speeds[clip]`, not the speed itself: for clip 2 with speeds
// {0.5, 0.25}, the quarter speed is "chain2_speed1". The producer loop below numbers them by the
// same positions.
std::string warp_id(size_t clip, size_t speed) { return fmt::format("chain{}_speed{}", clip, speed); }

// The producer a stretch plays from.
std::string producer_of(const MltLayout& layout, const MltStretch& s) {
  // Normal speed is not listed in `layout.speeds`, so it has to leave before the search.
  if (!s.slowed()) return "chain" + std::to_string(s.clip);
  const auto& speeds = layout.speeds[s.clip];
  // Comparing doubles exactly works because `mlt_layout` puts the same value into the stretch and
  // into the list. A speed missing from the list would yield the list's size as index, an id that
  // no producer has.
  return warp_id(s.clip, static_cast<size_t>(std::find(speeds.begin(), speeds.end(), s.speed) - speeds.begin()));
}

std::string shotcut_entry(const std::string& producer, long long in, long long length) {
  // MLT's `out` is the last frame shown, not the one after it: in 100 with length 50 gives out
  // 149. The length must be at least 1, which the layout ensures by clamping or dropping shorter
  // ones.
  return fmt::format("    <entry producer=\"{}\" in=\"{}\" out=\"{}\"/>\n", producer, in, in + length - 1);
}

// Shotcut's pair of transitions for track `b`: its sound mixed into the
// background's, its picture blended over the track below (off for V1,
// which covers the background).
std::string track_transitions(int b, int& next_id) {
  // The counter is the caller's and runs on over all tracks, which keeps the ids unique: track 1
  // takes 0 and 1, track 2 takes 2 and 3.
  std::string out = fmt::format("    <transition id=\"transition{}\">\n", next_id++);
  out += mlt_property(6, "a_track", "0") + mlt_property(6, "b_track", std::to_string(b)) + mlt_property(6, "mlt_service", "mix") +
         mlt_property(6, "always_active", "1") + mlt_property(6, "sum", "1");
  out += "    </transition>\n";
  out += fmt::format("    <transition id=\"transition{}\">\n", next_id++);
  out += mlt_property(6, "a_track", std::to_string(b - 1)) + mlt_property(6, "b_track", std::to_string(b)) +
         mlt_property(6, "version", "0.1") +
         mlt_property(6, "mlt_service", "frei0r.cairoblend") + mlt_property(6, "threads", "0") +
         mlt_property(6, "disable", b == 1 ? "1" : "0");
  return out + "    </transition>\n";
}

}  // namespace

std::string write_shotcut_mlt(const std::vector<FcpxmlEntry>& entries, const FcpxmlOptions& options) {
  const Cut cut = cut_of(entries, options);
  const MltLayout layout = mlt_layout(cut);
  // The layout has at least one frame even for a cut without pieces, so this is never negative.
  const std::string last = std::to_string(layout.frames - 1);
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  doc += "<mlt LC_NUMERIC=\"C\" version=\"7.12.0\" title=\"" + mlt_xml_text(cut.title) + "\" producer=\"main_bin\">\n";
  doc += "  " + mlt_profile_line(cut) + "\n";

  // The clips, each also in Shotcut's playlist panel.
  std::string clips;
  // No track uses this playlist; `xml_retain` is what makes MLT keep it when it loads the
  // document.
  std::string bin = "  <playlist id=\"main_bin\">\n" + mlt_property(4, "xml_retain", "1");
  for (size_t i = 0; i < cut.clips.size(); ++i) {
    const CutClip& c = cut.clips[i];
    const long long frames = layout.clip_frames[i];
    clips += mlt_clip_producer("chain", "chain" + std::to_string(i), c, frames, mlt_property(4, "shotcut:caption", c.name));
    for (size_t k = 0; k < layout.speeds[i].size(); ++k) {
      const double speed = layout.speeds[i][k];
      clips += mlt_warp_producer(warp_id(i, k), c, frames, speed,
                                 mlt_property(4, "shotcut:producer", "avformat-novalidate") +
                                     mlt_property(4, "shotcut:caption", c.name + " (" + mlt_speed_text(speed) + "x)"));
    }
    // Only the clip at its own speed goes into the bin, not its timewarp producers.
    bin += shotcut_entry("chain" + std::to_string(i), 0, frames);
  }
  // MLT resolves a reference only to what stands above it.
  doc += clips + bin + "  </playlist>\n";
  // Black for the full length of the timeline. It becomes track 0, the bottom that the sound mixes
  // and V1's transitions refer to.
  doc += "  <producer id=\"black\" in=\"0\" out=\"" + last + "\">\n" + mlt_property(4, "length", std::to_string(layout.frames)) +
         mlt_property(4, "eof", "pause") + mlt_property(4, "resource", "0") + mlt_property(4, "aspect_ratio", "1") +
         mlt_property(4, "mlt_service", "color") + mlt_property(4, "mlt_image_format", "rgba") +
         mlt_property(4, "set.test_audio", "0") + "  </producer>\n";
  doc += "  <playlist id=\"background\">\n    <entry producer=\"black\" in=\"0\" out=\"" + last + "\"/>\n  </playlist>\n";

  // One pass over the pieces fills the main track and the angle tracks side by side, while the
  // document needs each playlist whole, so each grows in its own string until the pass is done.
  std::string main = "  <playlist id=\"playlist0\">\n" + mlt_property(4, "shotcut:video", "1") + mlt_property(4, "shotcut:name", "V1");
  std::vector<std::string> angles(layout.angle_tracks);
  // The frame where each angle track ends so far. A playlist has no absolute places, so an angle
  // is positioned by the blank before it: with the track ending at 200 and an angle of 40 frames
  // at 260, the blank is 60 and the new end 300.
  std::vector<long long> angles_end(layout.angle_tracks, 0);
  for (size_t t = 0; t < angles.size(); ++t) {
    angles[t] = "  <playlist id=\"playlist" + std::to_string(t + 1) + "\">\n" + mlt_property(4, "shotcut:video", "1") +
                mlt_property(4, "shotcut:name", "V" + std::to_string(t + 2) + " other cameras");
  }
  for (size_t n = 0; n < layout.pieces.size(); ++n) {
    const MltPiece& piece = layout.pieces[n];
    if (piece.stretches.size() > 1) {
      std::string speeds;
      for (const auto& s : piece.stretches) speeds += (speeds.empty() ? "" : " / ") + mlt_speed_text(s.speed) + "x";
      main += "    <!-- Piece " + std::to_string(n + 1) + " slowed around its peak: " + speeds +
              " (timewarp entries; the slowed part without sound) -->\n";
    }
    // The main track needs no blanks, since each piece starts on the frame where the one before it
    // ends.
    for (const auto& s : piece.stretches) main += shotcut_entry(producer_of(layout, s), s.in, s.length);
    for (const auto& a : piece.angles) {
      angles[a.track] += mlt_blank(a.start - angles_end[a.track]) + shotcut_entry("chain" + std::to_string(a.clip), a.in, a.length);
      angles_end[a.track] = a.start + a.length;
    }
  }
  doc += main + "  </playlist>\n";
  for (const auto& track : angles) doc += track + "  </playlist>\n";

  doc += "  <tractor id=\"tractor0\" title=\"" + mlt_xml_text(cut.title) + "\" in=\"0\" out=\"" + last + "\">\n";
  doc += mlt_property(4, "shotcut", "1") + mlt_property(4, "shotcut:projectAudioChannels", "2") +
         mlt_property(4, "shotcut:projectFolder", "0");
  std::string markers;
  int marker_count = 0;
  for (const auto& piece : layout.pieces) {
    if (!piece.marker) continue;
    // Start and end are the same time, which makes the marker a point. Pieces without a marker use
    // up no number, so the names run 0, 1, 2 without holes.
    const std::string at = mlt_clock(*piece.marker, cut.rate);
    markers += "      <properties name=\"" + std::to_string(marker_count++) + "\">\n" + mlt_property(8, "text", piece.marker_text) +
               mlt_property(8, "start", at) + mlt_property(8, "end", at) + mlt_property(8, "color", "#008000") +
               "      </properties>\n";
  }
  if (!markers.empty()) doc += "    <properties name=\"shotcut:markers\">\n" + markers + "    </properties>\n";
  // The order of these lines gives the track numbers that the transitions use: background 0, V1 1,
  // the angle tracks from 2 on.
  doc += "    <track producer=\"background\"/>\n    <track producer=\"playlist0\"/>\n";
  // The other cameras are there to choose from: hidden and muted until the
  // editor turns them on.
  for (size_t t = 0; t < angles.size(); ++t) doc += "    <track producer=\"playlist" + std::to_string(t + 1) + "\" hide=\"both\"/>\n";
  int next_id = 0;
  // Runs once more than there are angle tracks, because V1 needs its pair too: two angle tracks
  // give b = 1, 2, 3 and transitions 0 to 5.
  for (size_t t = 0; t <= angles.size(); ++t) doc += track_transitions(static_cast<int>(t + 1), next_id);
  doc += "  </tractor>\n</mlt>\n";
  return doc;
}

}  // namespace zelko
