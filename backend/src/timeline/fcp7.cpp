/*
 * Builds an FCP7 XML (xmeml) document in memory and returns it as text. The cut is laid out first,
 * then the tracks are created, then each piece adds its picture item, its sound items, the links
 * between them, its marker and its other cameras. Record positions are in sequence frames, while
 * source positions are in frames of each clip's own rate. Every item first carries a full file
 * description, and a last pass over the finished tree empties the repeats.
 */
#include "timeline/fcp7.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>

#include "core/records.hpp"
#include "timeline/cut.hpp"
#include "timeline/cut_record.hpp"

namespace zelko {
namespace {

void fcp7_text_child(pugi::xml_node parent, const char* name, const std::string& text) {
  // pugixml escapes markup characters itself; xml_safe deals with the characters that XML cannot
  // carry even when escaped.
  parent.append_child(name).text().set(xml_safe(text).c_str());
}

void fcp7_number_child(pugi::xml_node parent, const char* name, long long value) {
  fcp7_text_child(parent, name, std::to_string(value));
}

// A rate as FCP7 writes it: the whole frames a second, and "ntsc" for the
// 1000/1001 rates (29.97 is 30 with ntsc).
void fcp7_rate_child(pugi::xml_node parent, Rate rate) {
  pugi::xml_node r = parent.append_child("rate");
  // Rounded, so 24000/1001 gives a timebase of 24 with ntsc TRUE; a reader needs both values to
  // get the real rate back.
  fcp7_number_child(r, "timebase", std::max(1LL, static_cast<long long>(std::llround(rate.value()))));
  fcp7_text_child(r, "ntsc", rate.den == 1001 ? "TRUE" : "FALSE");
}

void fcp7_timecode_child(pugi::xml_node parent, long long frames, Rate rate) {
  pugi::xml_node tc = parent.append_child("timecode");
  fcp7_rate_child(tc, rate);
  // The string and the frame number below state the same count, and displayformat tells how to
  // read the string, so all three must come from the same rate.
  fcp7_text_child(tc, "string", smpte_timecode(frames, rate));
  fcp7_number_child(tc, "frame", frames);
  fcp7_text_child(tc, "displayformat", drop_frame(rate) ? "DF" : "NDF");
}

void fcp7_video_characteristics(pugi::xml_node parent, Rate rate, int width, int height) {
  pugi::xml_node s = parent.append_child("samplecharacteristics");
  fcp7_rate_child(s, rate);
  fcp7_number_child(s, "width", width);
  fcp7_number_child(s, "height", height);
  fcp7_text_child(s, "anamorphic", "FALSE");
  fcp7_text_child(s, "pixelaspectratio", "square");
  fcp7_text_child(s, "fielddominance", "none");
}

void fcp7_audio_characteristics(pugi::xml_node parent, int sample_rate) {
  pugi::xml_node s = parent.append_child("samplecharacteristics");
  fcp7_number_child(s, "depth", 16);
  fcp7_number_child(s, "samplerate", sample_rate);
}

// Premiere's form of a file URL: file://localhost/ and the percent-encoded
// absolute path.
std::string fcp7_path_url(const std::string& path) { return "file://localhost" + file_url(path).substr(7); }

// Makes the clipitem and file nodes for one cut. It holds the cut by reference, so the cut must
// outlive it.
class Fcp7Items {
 public:
  explicit Fcp7Items(const Cut& cut) : cut_(cut) {}

  // The file of clip k, in full (repeats are cut to their id afterwards).
  void file_child(pugi::xml_node parent, size_t k) {
    pugi::xml_node f = parent.append_child("file");
    // The id depends on the clip index alone, so every item of a clip names the same file.
    // fcp7_keep_first_files relies on this to find repeats.
    f.append_attribute("id").set_value(fmt::format("file-{}", k + 1).c_str());
    const CutClip& c = cut_.clips[k];
    fcp7_text_child(f, "name", base_name(c.path));
    fcp7_text_child(f, "pathurl", fcp7_path_url(c.path));
    fcp7_rate_child(f, c.rate);
    fcp7_number_child(f, "duration", c.frames());
    fcp7_timecode_child(f, c.start_frames, c.rate);
    pugi::xml_node media = f.append_child("media");
    fcp7_video_characteristics(media.append_child("video"), c.rate, c.width, c.height);
    // A silent clip gets no audio element, matching the missing sound items in write_fcp7_xml.
    if (c.has_audio) {
      pugi::xml_node audio = media.append_child("audio");
      fcp7_audio_characteristics(audio, c.audio_rate);
      fcp7_number_child(audio, "channelcount", c.audio_channels);
    }
  }

  // A clipitem of clip k: source frames in..out at the clip's rate, played
  // over the span.
  pugi::xml_node clipitem(pugi::xml_node track, const std::string& id, size_t k, long long in, long long out,
                          const RecordSpan& span) {
    const CutClip& c = cut_.clips[k];
    pugi::xml_node item = track.append_child("clipitem");
    item.append_attribute("id").set_value(id.c_str());
    fcp7_text_child(item, "masterclipid", fmt::format("masterclip-{}", k + 1));
    fcp7_text_child(item, "name", c.name);
    fcp7_text_child(item, "enabled", "TRUE");
    // The length of the whole file, not of the part used. From here the units differ: start and
    // end are sequence frames, in and out are frames of the clip's rate. A 2 second piece at the
    // start of a 30 fps sequence, from the head of a 60 fps clip, has end 60 and out 120.
    fcp7_number_child(item, "duration", c.frames());
    fcp7_rate_child(item, c.rate);
    fcp7_number_child(item, "start", span.start);
    fcp7_number_child(item, "end", span.start + span.length);
    fcp7_number_child(item, "in", in);
    fcp7_number_child(item, "out", out);
    file_child(item, k);
    return item;
  }

  const Cut& cut_;
};

// A file is described in full where it first appears in the document, and
// named by its id everywhere after.
void fcp7_keep_first_files(pugi::xml_node root) {
  // Ids already described. Only child nodes are removed from a repeat; the id is an attribute and
  // stays as the reference.
  std::vector<std::string> seen;
  for (pugi::xpath_node found : root.select_nodes("//file")) {
    pugi::xml_node f = found.node();
    const std::string id = f.attribute("id").value();
    if (std::find(seen.begin(), seen.end(), id) == seen.end()) {
      seen.push_back(id);
      continue;
    }
    while (pugi::xml_node child = f.first_child()) f.remove_child(child);
  }
}

// Slowed around its peak: a constant-speed time remap at the ramp's mean
// speed, so the piece keeps its source window and its played length.
void fcp7_time_remap(pugi::xml_node item, const CutPiece& p, const CutClip& c, long long played_frames,
                     const char* kind) {
  // Needs a piece with a ramp, so callers test p.ramp first. played_frames must be at the clip's
  // rate, like in and out, since it divides them below.
  const SpeedRamp& ramp = *p.ramp;
  const long long in = p.in_frame(c);
  const long long out = in + p.length_frames(c);
  // The note goes on the picture item alone, so it appears once per piece and not again on each
  // sound channel.
  if (std::string_view(kind) == "video") {
    // The ramp's seconds count from the start of the window, hence the added in; start_frames then
    // gives the timecode of the clip itself.
    const auto at = [&](double seconds) { return smpte_timecode(c.start_frames + in + frames_at(seconds, c.rate), c.rate); };
    const std::string note = fmt::format(
        " Slowed to 1/{:g} speed from {} to {} of the clip, ramping over {} frames each side; laid here at the mean "
        "speed of the whole piece ",
        ramp.factor, at(ramp.slow_start), at(ramp.slow_end), kRampFrames);
    item.append_child(pugi::node_comment).set_value(xml_safe(note).c_str());
  }
  pugi::xml_node effect = item.append_child("filter").append_child("effect");
  fcp7_text_child(effect, "name", "Time Remap");
  fcp7_text_child(effect, "effectid", "timeremap");
  fcp7_text_child(effect, "effectcategory", "motion");
  fcp7_text_child(effect, "effecttype", "motion");
  fcp7_text_child(effect, "mediatype", kind);
  // Returns the new node so that the graph's keyframes can be added beneath its parameter.
  const auto parameter = [&](const char* id, const std::string& value) {
    pugi::xml_node param = effect.append_child("parameter");
    param.append_attribute("authoringApp").set_value("PremierePro");
    fcp7_text_child(param, "parameterid", id);
    fcp7_text_child(param, "name", id);
    fcp7_text_child(param, "value", value);
    return param;
  };
  parameter("variablespeed", "0");
  // A percentage: 120 source frames played over 240 give 50.0000. Each sound item gets the same
  // figure as the picture, which keeps them in step.
  parameter("speed", fmt::format("{:.4f}", 100.0 * static_cast<double>(out - in) / static_cast<double>(played_frames)));
  parameter("reverse", "FALSE");
  parameter("frameblending", "FALSE");
  // The graph: clip frames as played -> source frames, straight.
  pugi::xml_node graph = parameter("graphdict", "0");
  // Two keyframes make the straight line: with in 300, out 420 and 240 played frames, 0 maps to
  // 300 and 240 maps to 420. Its slope is the speed given above.
  for (const auto& [when, value] : {std::pair{0LL, in}, std::pair{played_frames, out}}) {
    pugi::xml_node key = graph.append_child("keyframe");
    fcp7_number_child(key, "when", when);
    fcp7_number_child(key, "value", value);
  }
}

}  // namespace

std::string write_fcp7_xml(const std::vector<FcpxmlEntry>& entries, const FcpxmlOptions& options) {
  if (entries.empty()) throw std::invalid_argument("an FCP7 XML timeline needs at least one clip");
  const Cut cut = cut_of(entries, options);
  const std::vector<RecordSpan> spans = record_spans(cut);
  // Declared after cut, whose reference it keeps, so it is destroyed first.
  Fcp7Items w(cut);

  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version").set_value("1.0");
  decl.append_attribute("encoding").set_value("UTF-8");
  doc.append_child(pugi::node_doctype).set_value("xmeml");
  pugi::xml_node root = doc.append_child("xmeml");
  root.append_attribute("version").set_value("5");
  pugi::xml_node seq = root.append_child("sequence");
  seq.append_attribute("id").set_value("sequence-1");
  fcp7_text_child(seq, "name", cut.title);
  // The spans follow one another from 0, so the end of the last one is the length of the sequence.
  fcp7_number_child(seq, "duration", spans.empty() ? 0 : spans.back().start + spans.back().length);
  fcp7_rate_child(seq, cut.rate);
  // The sequence's timecode starts at one hour, but item positions still count from 0, so this
  // offset is not added to them.
  fcp7_timecode_child(seq, hour_frames(cut.rate), cut.rate);
  pugi::xml_node media = seq.append_child("media");
  pugi::xml_node video = media.append_child("video");
  fcp7_video_characteristics(video.append_child("format"), cut.rate, cut.width, cut.height);
  pugi::xml_node audio = media.append_child("audio");
  fcp7_number_child(audio, "numOutputChannels", 2);
  fcp7_audio_characteristics(audio.append_child("format"), 48000);

  // Tracks: the pieces on V1, each piece's n-th other camera on V(n+1); a
  // piece's sound on A1 (and its second channel on A2).
  size_t angle_tracks = 0;
  int audio_tracks = 0;
  for (const auto& p : cut.pieces) {
    // The piece with the most cameras decides how many extra video tracks exist, so every angle
    // index used below has its track.
    angle_tracks = std::max(angle_tracks, p.angles.size());
    const CutClip& c = cut.clips[p.clip];
    // Sound is held to two channels. One stereo piece is enough for two tracks; mono pieces then
    // fill A1 only.
    if (c.has_audio) audio_tracks = std::max(audio_tracks, std::min(c.audio_channels, 2));
  }
  // All tracks are made before any item, which fixes their order in the document; the handles kept
  // here let the loop below add to whichever track it needs.
  pugi::xml_node v1 = video.append_child("track");
  std::vector<pugi::xml_node> angle_track;
  for (size_t j = 0; j < angle_tracks; ++j) angle_track.push_back(video.append_child("track"));
  std::vector<pugi::xml_node> sound;
  for (int t = 0; t < audio_tracks; ++t) {
    pugi::xml_node track = audio.append_child("track");
    // Marks the two mono tracks as halves of one stereo track, numbered 0 and 1.
    if (audio_tracks == 2) {
      track.append_attribute("currentExplodedTrackIndex").set_value(t);
      track.append_attribute("totalExplodedTrackCount").set_value(2);
      track.append_attribute("premiereTrackType").set_value("Stereo");
    }
    sound.push_back(track);
  }

  long long items = 0;
  // Slot 0 counts V1 and slot ch + 1 counts sound channel ch. The channel limit is the same one
  // that sized audio_tracks, so the index stays in range. Counts rise before use, so clipindex
  // starts at 1.
  std::vector<long long> clip_index(static_cast<size_t>(audio_tracks) + 1, 0);  // V1, A1, A2
  for (size_t i = 0; i < cut.pieces.size(); ++i) {
    const CutPiece& p = cut.pieces[i];
    const CutClip& c = cut.clips[p.clip];
    const RecordSpan& span = spans[i];
    const long long in = p.in_frame(c);
    const long long out = in + p.length_frames(c);
    // The record length converted to the clip's rate for the time remap: 120 frames of a 30 fps
    // sequence are 4 seconds, or 240 frames of a 60 fps clip.
    const long long played = std::max(1LL, frames_at(static_cast<double>(span.length) / cut.rate.value(), c.rate));

    struct Linked {
      pugi::xml_node item;
      std::string id;
      const char* kind;
      int track;
      long long index;
    };
    // Collected while the items are made, because a link needs the id and track position of items
    // that come later in the same piece.
    std::vector<Linked> linked;
    const std::string vid = fmt::format("clipitem-{}", ++items);
    pugi::xml_node item = w.clipitem(v1, vid, p.clip, in, out, span);
    if (p.ramp) fcp7_time_remap(item, p, c, played, "video");
    // Only items on V1 are counted in this slot; other cameras are not linked and do not move the
    // index.
    linked.push_back({item, vid, "video", 1, ++clip_index[0]});
    if (c.has_audio) {
      for (int ch = 0; ch < std::min(c.audio_channels, 2); ++ch) {
        const std::string aid = fmt::format("clipitem-{}", ++items);
        pugi::xml_node a = w.clipitem(sound[static_cast<size_t>(ch)], aid, p.clip, in, out, span);
        pugi::xml_node source = a.append_child("sourcetrack");
        fcp7_text_child(source, "mediatype", "audio");
        // Picks the channel of the file to play, so A1 takes channel 1 and A2 takes channel 2.
        fcp7_number_child(source, "trackindex", ch + 1);
        if (p.ramp) fcp7_time_remap(a, p, c, played, "audio");
        linked.push_back({a, aid, "audio", ch + 1, ++clip_index[static_cast<size_t>(ch) + 1]});
      }
    }
    // Each clipitem names all of the piece's clipitems, itself included.
    for (auto& self : linked) {
      // A stereo piece has three items with three links each. The links hold picture and sound
      // together when the piece is moved or trimmed in the editor.
      for (const auto& other : linked) {
        pugi::xml_node link = self.item.append_child("link");
        fcp7_text_child(link, "linkclipref", other.id);
        fcp7_text_child(link, "mediatype", other.kind);
        fcp7_number_child(link, "trackindex", other.track);
        fcp7_number_child(link, "clipindex", other.index);
        if (std::string_view(other.kind) == "audio") fcp7_number_child(link, "groupindex", 1);
      }
    }
    if (p.marker) {
      pugi::xml_node m = item.append_child("marker");
      fcp7_text_child(m, "name", p.marker->description.empty() ? p.marker->note() : p.marker->description);
      fcp7_text_child(m, "comment", p.marker->note());
      // Marker positions are source frames of the clip. The last frame of the window is out - 1,
      // so with in 300 and out 360 a moment that rounds to 360 is put at 359. The clamp requires a
      // window of at least one frame.
      fcp7_number_child(m, "in", std::clamp(frames_at(p.marker->at, c.rate), in, out - 1));
      // An out of -1 makes it a marker at a single point, without a length.
      fcp7_number_child(m, "out", -1);
    }
    for (size_t j = 0; j < p.angles.size(); ++j) {
      const CutAngle& angle = p.angles[j];
      const AngleSpan a = angle_span(cut, p, span, angle);
      // An angle with nothing left is skipped but its track is not reused, so the piece's later
      // cameras stay on their own tracks.
      if (a.span.length <= 0) continue;
      const CutClip& ac = cut.clips[angle.clip];
      const long long ain = frames_at(a.in, ac.rate);
      // Rounding at the angle's rate could make both ends equal, so the end is put at least one
      // frame after the start, then held to the length of the file.
      const long long aout = std::min(ac.frames(), std::max(ain + 1, frames_at(a.out, ac.rate)));
      w.clipitem(angle_track[j], fmt::format("clipitem-{}", ++items), angle.clip, ain, aout, a.span);
    }
  }

  // Must wait until the tree is complete, since items are not made in document order: the second
  // piece's V1 item is created after the first piece's cameras but stands before them in the
  // document. Emptying repeats while building could leave the first mention without its
  // description.
  fcp7_keep_first_files(root);
  std::ostringstream text;
  doc.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
  return text.str();
}

}  // namespace zelko
