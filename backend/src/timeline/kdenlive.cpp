/*
 * Turns a cut into the text of a Kdenlive project, built up as one string. write_kdenlive takes
 * the cut and its frame layout, writes the bin's producers and the bin itself, then the producers
 * the tracks play. One walk over the pieces fills separate texts for picture, sound and other
 * cameras, which track() wraps into tractors; a last tractor stacks these over a black track. The
 * parts refer to each other only by id strings built from clip, track and speed indexes, so the
 * helpers and the main function must number them alike.
 */
#include "timeline/kdenlive.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/json.hpp"
#include "timeline/cut.hpp"
#include "timeline/mlt_layout.hpp"

namespace zelko {
namespace {

// Bin clip ids as Kdenlive numbers them (1 is its root folder).
std::string bin_id(size_t clip) { return std::to_string(clip + 2); }

// Both ends are inclusive: in 10 with length 48 gives out 57. The length must be at least 1, or
// out would fall before in. The id property ties the entry to its bin clip, whichever producer it
// plays.
std::string kdenlive_entry(const std::string& producer, size_t clip, long long in, long long length) {
  return fmt::format("    <entry producer=\"{}\" in=\"{}\" out=\"{}\">\n", producer, in, in + length - 1) +
         mlt_property(6, "kdenlive:id", bin_id(clip)) + "    </entry>\n";
}

// One Kdenlive track: a tractor over two playlists (the second holds
// same-track mixes; empty here). `hide` is what MLT leaves out of it:
// "video" for a sound track, "audio" for a picture track, "both" when off.
std::string track(int number, const std::string& name, bool sound, const std::string& hide, const std::string& body,
                  long long frames) {
  // Two playlist ids per track, so numbers never collide: track 0 has playlist0 and playlist1,
  // track 1 has playlist2 and playlist3.
  const std::string a = "playlist" + std::to_string(2 * number);
  const std::string b = "playlist" + std::to_string(2 * number + 1);
  // A sound track carries this mark on both playlists and on the tractor; a picture track has it
  // nowhere.
  const std::string kind = sound ? mlt_property(4, "kdenlive:audio_track", "1") : "";
  std::string out = "  <playlist id=\"" + a + "\">\n" + kind + body + "  </playlist>\n";
  out += "  <playlist id=\"" + b + "\">\n" + kind + "  </playlist>\n";
  out += fmt::format("  <tractor id=\"tractor{}\" in=\"0\" out=\"{}\">\n", number, frames - 1);
  out += kind + mlt_property(4, "kdenlive:track_name", name) + mlt_property(4, "kdenlive:trackheight", "67") +
         mlt_property(4, "kdenlive:timeline_active", "1") + mlt_property(4, "kdenlive:collapsed", "0");
  out += "    <track hide=\"" + hide + "\" producer=\"" + a + "\"/>\n    <track hide=\"" + hide + "\" producer=\"" + b + "\"/>\n";
  return out + "  </tractor>\n";
}

// The compositing Kdenlive adds itself to every track (and rebuilds on
// opening): its sound mixed in, its picture blended over the ones below.
std::string internal_transitions(int b, bool picture, int& next_id) {
  // next_id is taken by reference and runs on across calls, which keeps transition ids unique in
  // the document. b counts tracks in the last tractor, where 0 is the black track that everything
  // is mixed onto.
  std::string out = fmt::format("    <transition id=\"transition{}\">\n", next_id++);
  out += mlt_property(6, "a_track", "0") + mlt_property(6, "b_track", std::to_string(b)) + mlt_property(6, "mlt_service", "mix") +
         mlt_property(6, "kdenlive_id", "mix") + mlt_property(6, "internal_added", "237") +
         mlt_property(6, "always_active", "1") + mlt_property(6, "accepts_blanks", "1") + mlt_property(6, "sum", "1");
  out += "    </transition>\n";
  if (!picture) return out;
  out += fmt::format("    <transition id=\"transition{}\">\n", next_id++);
  out += mlt_property(6, "a_track", "0") + mlt_property(6, "b_track", std::to_string(b)) +
         mlt_property(6, "compositing", "0") + mlt_property(6, "distort", "0") + mlt_property(6, "rotate_center", "0") +
         mlt_property(6, "mlt_service", "qtblend") + mlt_property(6, "kdenlive_id", "qtblend") +
         mlt_property(6, "internal_added", "237") + mlt_property(6, "always_active", "1");
  return out + "    </transition>\n";
}

}  // namespace

std::string write_kdenlive(const std::vector<FcpxmlEntry>& entries, const FcpxmlOptions& options) {
  // clip_frames and speeds in the layout are indexed like cut.clips, so one clip index serves all
  // three, and the ids too.
  const Cut cut = cut_of(entries, options);
  const MltLayout layout = mlt_layout(cut);
  const long long frames = layout.frames;
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  doc += "<mlt LC_NUMERIC=\"C\" version=\"7.12.0\" title=\"" + mlt_xml_text(cut.title) + "\" producer=\"main_bin\">\n";
  doc += "  " + mlt_profile_line(cut) + "\n";

  // The bin: a clip per file. Kdenlive reads the document's version from
  // the first playlist, so the bin comes before the tracks.
  Json guides = Json::array();
  // A piece without a marker gives no guide. The list goes into a bin property as JSON text, so it
  // must be complete before the bin is written.
  for (const auto& piece : layout.pieces) {
    if (piece.marker) guides.push_back(Json{{"comment", piece.marker_text}, {"pos", *piece.marker}, {"type", 0}});
  }
  std::string bin = "  <playlist id=\"main_bin\">\n";
  bin += mlt_property(4, "kdenlive:docproperties.decimalPoint", ".") + mlt_property(4, "kdenlive:docproperties.version", "1") +
         mlt_property(4, "kdenlive:docproperties.kdenliveversion", "22.12.3") +
         mlt_property(4, "kdenlive:docproperties.audioChannels", "2") +
         mlt_property(4, "kdenlive:docproperties.guides", guides.dump()) + mlt_property(4, "xml_retain", "1");
  // Producers go straight into the document while the bin's entries gather in their own string, so
  // each producer stands ahead of the playlist that names it.
  for (size_t i = 0; i < cut.clips.size(); ++i) {
    const CutClip& c = cut.clips[i];
    const std::string tags = mlt_property(4, "kdenlive:clipname", c.name) + mlt_property(4, "kdenlive:folderid", "-1") +
                             mlt_property(4, "kdenlive:id", bin_id(i));
    doc += mlt_clip_producer("producer", "producer" + std::to_string(i), c, layout.clip_frames[i], tags);
    bin += kdenlive_entry("producer" + std::to_string(i), i, 0, layout.clip_frames[i]);
  }
  doc += bin + "  </playlist>\n";

  // What the tracks play: each clip's own producer for its picture and for
  // its sound (as Kdenlive keeps them), and one per slowed speed.
  doc += fmt::format("  <producer id=\"black_track\" in=\"0\" out=\"{}\">\n", frames - 1) +
         mlt_property(4, "length", std::to_string(frames)) + mlt_property(4, "eof", "continue") +
         mlt_property(4, "resource", "black") + mlt_property(4, "aspect_ratio", "1") + mlt_property(4, "mlt_service", "color") +
         mlt_property(4, "kdenlive:playlistid", "black_track") + mlt_property(4, "mlt_image_format", "rgba") +
         mlt_property(4, "set.test_audio", "0") + "  </producer>\n";
  for (size_t i = 0; i < cut.clips.size(); ++i) {
    const CutClip& c = cut.clips[i];
    const std::string id = mlt_property(4, "kdenlive:id", bin_id(i));
    doc += mlt_clip_producer("producer", "producer" + std::to_string(i) + "_video", c, layout.clip_frames[i], id);
    // A clip without sound gets no audio producer; the walk over the pieces makes the same test
    // before naming one.
    if (c.has_audio) doc += mlt_clip_producer("producer", "producer" + std::to_string(i) + "_audio", c, layout.clip_frames[i], id);
    for (size_t k = 0; k < layout.speeds[i].size(); ++k) {
      doc += mlt_warp_producer(fmt::format("producer{}_speed{}", i, k), c, layout.clip_frames[i], layout.speeds[i][k], id);
    }
  }

  std::string picture;
  std::string sound;
  // The frame where the sound written so far ends. Slowed stretches write no sound, so the next
  // normal one first fills the gap: sound up to 48, then 60 slowed frames, gives a blank of 108 -
  // 48 = 60.
  long long sound_end = 0;
  std::vector<std::string> angles(layout.angle_tracks);
  std::vector<long long> angles_end(layout.angle_tracks, 0);
  for (size_t n = 0; n < layout.pieces.size(); ++n) {
    const MltPiece& piece = layout.pieces[n];
    if (piece.stretches.size() > 1) {
      std::string speeds;
      for (const auto& s : piece.stretches) speeds += (speeds.empty() ? "" : " / ") + mlt_speed_text(s.speed) + "x";
      picture += "    <!-- Piece " + std::to_string(n + 1) + " slowed around its peak: " + speeds + " -->\n";
    }
    long long at = piece.start;
    for (const auto& s : piece.stretches) {
      if (!s.slowed()) {
        // Picture entries are laid end to end without blanks, while the sound is placed from
        // piece.start. The two stay in step only if each piece starts where the one before ended.
        picture += kdenlive_entry("producer" + std::to_string(s.clip) + "_video", s.clip, s.in, s.length);
        if (cut.clips[s.clip].has_audio) {
          sound += mlt_blank(at - sound_end) + kdenlive_entry("producer" + std::to_string(s.clip) + "_audio", s.clip, s.in, s.length);
          sound_end = at + s.length;
        }
      } else {
        const auto& speeds = layout.speeds[s.clip];
        // The position in the clip's speed list is the number in the producer's id. The comparison
        // is exact, so the stretch must hold the very value listed in the layout.
        const auto k = std::find(speeds.begin(), speeds.end(), s.speed) - speeds.begin();
        picture += kdenlive_entry(fmt::format("producer{}_speed{}", s.clip, k), s.clip, s.in, s.length);
      }
      at += s.length;
    }
    for (const auto& a : piece.angles) {
      // Each camera track keeps its own end, so its angles must come in order of start without
      // overlapping, or the blank's length would turn negative.
      angles[a.track] += mlt_blank(a.start - angles_end[a.track]) + kdenlive_entry("producer" + std::to_string(a.clip) + "_video", a.clip, a.in, a.length);
      angles_end[a.track] = a.start + a.length;
    }
  }
  // Tracks from the bottom: the sound, the cut's picture, the other cameras
  // (off until the editor turns them on: the file plays the cut as planned).
  doc += track(0, "Sound", true, "video", sound, frames);
  doc += track(1, "Cut", false, "audio", picture, frames);
  for (size_t t = 0; t < angles.size(); ++t) {
    doc += track(static_cast<int>(t + 2), "Other cameras " + std::to_string(t + 1), false, "both", angles[t], frames);
  }

  // Sound and cut take tractors 0 and 1, the cameras follow from 2, and the count itself is the
  // next free number: with one camera track, the enclosing tractor is tractor3.
  const int tracks = static_cast<int>(angles.size()) + 2;
  doc += fmt::format("  <tractor id=\"tractor{}\" global_feed=\"1\" in=\"0\" out=\"{}\">\n", tracks, frames - 1);
  doc += "    <track producer=\"black_track\"/>\n";
  doc += "    <track producer=\"tractor0\" hide=\"video\"/>\n";
  for (int t = 1; t < tracks; ++t) doc += fmt::format("    <track producer=\"tractor{}\" hide=\"{}\"/>\n", t, t == 1 ? "audio" : "both");
  int next_id = 0;
  // Tracks shift by one here because the black track holds index 0. The sound track gets only the
  // mix, the others also the blend: three tracks make five transitions, numbered 0 to 4.
  for (int t = 0; t < tracks; ++t) doc += internal_transitions(t + 1, t > 0, next_id);
  doc += "  </tractor>\n</mlt>\n";
  return doc;
}

}  // namespace zelko
