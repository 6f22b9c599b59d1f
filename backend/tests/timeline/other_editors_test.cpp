// The FCP7 XML, OpenTimelineIO and EDL writers, each file read back as its
// editor reads it (pugixml, the JSON parser, the EDL's lines): the same
// pieces as the plan (file, source in and out, played length) within a
// frame, over clips of 29.97, 59.94, 25 and 60 fps, a slowed stretch and a
// second camera; paths with spaces and non-ASCII, linked sound, each file's
// own length and rotated clips at their displayed size.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <pugixml.hpp>
#include <regex>
#include <sstream>

#include "timeline/cut.hpp"
#include "timeline/editors.hpp"
#include "timeline/edl.hpp"
#include "timeline/fcp7.hpp"
#include "timeline/otio.hpp"

namespace zelko {
namespace {

Json info(long long num, long long den, double seconds, int channels, long long start_frames = 0) {
  Json i{{"fps_num", num},           {"fps_den", den},
         {"duration", seconds},      {"width", 1920},
         {"height", 1080},           {"start_frames", start_frames},
         {"has_audio", channels > 0}};
  if (channels > 0) {
    i["audio_channels"] = channels;
    i["audio_rate"] = channels == 1 ? 44100 : 48000;
  }
  return i;
}

Json moment(const char* at, const char* end, const char* category, int level, const char* description) {
  return Json{{"timecode", at},
              {"end_timecode", end},
              {"category", category},
              {"excitement", level},
              {"description", description}};
}

// A ride of four cameras: 29.97 (spaces and non-ASCII in its path, its
// timecode starting at a minute), 59.94 (slowed at its peak), 25 from a
// phone held upright (mono sound), 60 on a helmet (no sound; also the
// second camera of the last piece).
struct Ride {
  std::vector<FcpxmlEntry> entries;
  FcpxmlOptions options;
};

Ride ride() {
  Ride r;
  Json phone = info(25, 1, 40, 1);
  phone["disp_width"] = 1080;
  phone["disp_height"] = 1920;
  r.entries = {{"/ride/Été 2026/GX010001 à.mp4", info(30000, 1001, 120, 2, 1800), Json::array(), Json::array()},
               {"/ride/fast 60.mp4", info(60000, 1001, 60, 2), Json::array(), Json::array()},
               {"/ride/phone#1.MOV", phone, Json::array(), Json::array()},
               {"/ride/helmet.mp4", info(60, 1, 40, 0), Json::array(), Json::array()}};
  r.options.cut = true;
  r.options.slow_motion = true;
  r.options.title = "Ridge <run> & \"home\"";
  Json slowed = moment("0:08", "0:10", "jump", 8, "Big jump");
  slowed["peak"] = 9.0;
  Json straight = moment("0:21", "0:23", "speed", 6, "");
  straight["slow_motion"] = false;
  Json second = moment("0:31", "0:32", "crash", 9, "Tumble");
  second["angles"] = Json::array({Json{{"video_path", "/ride/helmet.mp4"}, {"offset", -12.0}}});
  r.options.pieces = {{0, 10, 14.5, moment("0:11", "0:13", "technical", 7, "Rock garden")},
                      {1, 5, 13, slowed},
                      {2, 3, 7.2, moment("0:04", "0:05", "scenery", 5, "Valley")},
                      {3, 20, 25, straight},
                      {0, 30, 33, second}};
  return r;
}

// A piece as a file says it plays.
struct Read {
  std::string file;                      // the file's name
  double in = 0, out = 0;                // seconds of the file from its first frame
  double record_in = 0, record_out = 0;  // seconds of the sequence from its first frame
  std::string note;
};

std::string percent_decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string last_part(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

double xml_rate(pugi::xml_node rate) {
  const double base = rate.child("timebase").text().as_double();
  return std::string(rate.child_value("ntsc")) == "TRUE" ? base * 1000 / 1001 : base;
}

std::vector<Read> read_fcp7(const std::string& text) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(text.c_str())) << text;
  const pugi::xml_node seq = doc.child("xmeml").child("sequence");
  const double rate = xml_rate(seq.child("rate"));
  std::map<std::string, std::string> urls;
  for (auto f : doc.select_nodes("//file[pathurl]"))
    urls[f.node().attribute("id").value()] = f.node().child_value("pathurl");
  std::vector<Read> pieces;
  for (auto item : seq.child("media").child("video").child("track").children("clipitem")) {
    const double clip_rate = xml_rate(item.child("rate"));
    Read r;
    r.file = last_part(percent_decoded(urls[item.child("file").attribute("id").value()]));
    r.in = item.child("in").text().as_double() / clip_rate;
    r.out = item.child("out").text().as_double() / clip_rate;
    r.record_in = item.child("start").text().as_double() / rate;
    r.record_out = item.child("end").text().as_double() / rate;
    r.note = item.child("marker").child_value("comment");
    pieces.push_back(r);
  }
  return pieces;
}

double otio_seconds(const Json& t) { return t["value"].get<double>() / t["rate"].get<double>(); }

std::vector<Read> read_otio(const std::string& text) {
  const Json doc = parse_json(text);
  std::vector<Read> pieces;
  double at = 0;
  for (const auto& clip : doc["tracks"]["children"][0]["children"]) {
    const Json& range = clip["source_range"];
    double scalar = 1;
    for (const auto& e : clip["effects"]) {
      if (e["OTIO_SCHEMA"] == "LinearTimeWarp.1") scalar *= e["time_scalar"].get<double>();
    }
    const double media_start = otio_seconds(clip["media_reference"]["available_range"]["start_time"]);
    Read r;
    r.file = last_part(percent_decoded(clip["media_reference"]["target_url"].get<std::string>()));
    r.in = otio_seconds(range["start_time"]) - media_start;
    r.out = r.in + otio_seconds(range["duration"]) * scalar;
    r.record_in = at;
    at += otio_seconds(range["duration"]);
    r.record_out = at;
    if (!clip["markers"].empty()) r.note = clip["markers"][0]["comment"].get<std::string>();
    pieces.push_back(r);
  }
  return pieces;
}

// "HH:MM:SS:FF" (or ";FF", drop-frame) at a rate, as frames.
long long tc_frames(const std::string& tc, Rate rate) {
  const long long nominal = std::llround(rate.value());
  const long long hh = std::stoll(tc.substr(0, 2)), mm = std::stoll(tc.substr(3, 2)), ss = std::stoll(tc.substr(6, 2)),
                  ff = std::stoll(tc.substr(9, 2));
  long long frames = (hh * 3600 + mm * 60 + ss) * nominal + ff;
  if (tc[8] == ';') {
    const long long minutes = hh * 60 + mm;
    frames -= nominal / 15 * (minutes - minutes / 10);
  }
  return frames;
}

// The EDL's events; source seconds counted from each file's first
// timecode (`starts`: file name -> seconds), record seconds from 01:00:00:00.
std::vector<Read> read_edl(const std::string& text, Rate rate, const std::map<std::string, double>& starts) {
  static const std::regex event(R"(^(\d{3})  (\S{1,8}) +(\S+) +C +(\S{11}) (\S{11}) (\S{11}) (\S{11})$)");
  std::vector<Read> pieces;
  std::vector<long long> src;
  std::istringstream lines(text);
  const double hour = static_cast<double>(tc_frames(rate.den == 1001 ? "01:00:00;00" : "01:00:00:00", rate));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, event)) {
      Read r;
      r.in = static_cast<double>(tc_frames(m[4], rate)) / rate.value();
      r.out = static_cast<double>(tc_frames(m[5], rate)) / rate.value();
      r.record_in = (static_cast<double>(tc_frames(m[6], rate)) - hour) / rate.value();
      r.record_out = (static_cast<double>(tc_frames(m[7], rate)) - hour) / rate.value();
      pieces.push_back(r);
    } else if (line.rfind("* FROM CLIP NAME: ", 0) == 0 && !pieces.empty()) {
      pieces.back().file = line.substr(18);
      const double start = starts.at(pieces.back().file);
      pieces.back().in -= start;
      pieces.back().out -= start;
    } else if (line.rfind("* COMMENT: ", 0) == 0 && !pieces.empty()) {
      pieces.back().note = line.substr(11, line.find(']') - 10);
    }
  }
  return pieces;
}

TEST(OtherEditors, EveryFileGivesThePlansPieces) {
  const Ride r = ride();
  const Cut cut = cut_of(r.entries, r.options);
  ASSERT_EQ(cut.pieces.size(), 5u);
  ASSERT_TRUE(cut.pieces[1].ramp.has_value());  // 59.94 slowed in a 29.97 sequence
  ASSERT_FALSE(cut.pieces[3].ramp.has_value());
  ASSERT_EQ(cut.pieces[4].angles.size(), 1u);
  ASSERT_EQ(cut.rate, (Rate{30000, 1001}));
  std::map<std::string, double> starts;
  for (const auto& c : cut.clips) starts[last_part(c.path)] = static_cast<double>(c.start_frames) / c.rate.value();
  const double frame = 1 / cut.rate.value();

  const struct {
    const char* name;
    std::function<std::vector<Read>()> read;
  } formats[] = {
      {"fcp7", [&] { return read_fcp7(write_fcp7_xml(r.entries, r.options)); }},
      {"otio", [&] { return read_otio(write_otio(r.entries, r.options)); }},
      {"edl", [&] { return read_edl(write_edl(r.entries, r.options), cut.rate, starts); }},
  };
  for (const auto& format : formats) {
    SCOPED_TRACE(format.name);
    const std::vector<Read> read = format.read();
    ASSERT_EQ(read.size(), cut.pieces.size());
    double record = 0;
    for (size_t i = 0; i < read.size(); ++i) {
      SCOPED_TRACE(i);
      const CutPiece& p = cut.pieces[i];
      const CutClip& c = cut.clips[p.clip];
      const double in = static_cast<double>(p.in_frame(c)) / c.rate.value();
      const double out = in + static_cast<double>(p.length_frames(c)) / c.rate.value();
      EXPECT_EQ(read[i].file, last_part(c.path));
      EXPECT_NEAR(read[i].in, in, frame);
      EXPECT_NEAR(read[i].out, out, frame);
      // One after the other, each as long as the plan plays it.
      EXPECT_NEAR(read[i].record_in, record, 1e-6);
      EXPECT_NEAR(read[i].record_out - read[i].record_in, p.played_seconds(), frame);
      record = read[i].record_out;
      EXPECT_EQ(read[i].note, p.marker->note());
    }
    // The slowed piece plays longer than its window.
    EXPECT_GT(read[1].record_out - read[1].record_in, read[1].out - read[1].in + 0.2);
  }
}

// The FCP7 document as Premiere reads it: rates, sizes, each file once with
// its own length, sound linked both ways, the second camera on V2, the
// slowed piece's time remap.
TEST(OtherEditors, Fcp7XmlAsPremiereReadsIt) {
  const Ride r = ride();
  const Cut cut = cut_of(r.entries, r.options);
  const std::string text = write_fcp7_xml(r.entries, r.options);
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"5\">", 0), 0u)
      << text;
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(text.c_str(), pugi::parse_default | pugi::parse_comments));
  const pugi::xml_node seq = doc.child("xmeml").child("sequence");
  EXPECT_STREQ(seq.child_value("name"), "Ridge <run> & \"home\"");
  EXPECT_STREQ(seq.child("rate").child_value("timebase"), "30");
  EXPECT_STREQ(seq.child("rate").child_value("ntsc"), "TRUE");
  EXPECT_STREQ(seq.child("timecode").child_value("string"), "01:00:00;00");
  const pugi::xml_node format = seq.child("media").child("video").child("format").child("samplecharacteristics");
  EXPECT_STREQ(format.child_value("width"), "1920");
  EXPECT_STREQ(format.child_value("height"), "1080");

  // Each file in full where it first appears, by id after; its own rate,
  // length and displayed size.
  const struct {
    const char* id;
    const char* url;
    const char* timebase;
    const char* ntsc;
    long long duration;
    int width, height;
    int channels;
  } files[] = {
      {"file-1", "file://localhost/ride/%C3%89t%C3%A9%202026/GX010001%20%C3%A0.mp4", "30", "TRUE", 3596, 1920, 1080, 2},
      {"file-2", "file://localhost/ride/fast%2060.mp4", "60", "TRUE", 3596, 1920, 1080, 2},
      {"file-3", "file://localhost/ride/phone%231.MOV", "25", "FALSE", 1000, 1080, 1920, 1},
      {"file-4", "file://localhost/ride/helmet.mp4", "60", "FALSE", 2400, 1920, 1080, 0},
  };
  const pugi::xpath_node_set all_files = doc.select_nodes("//file");
  for (const auto& f : files) {
    SCOPED_TRACE(f.id);
    pugi::xml_node first;
    int full = 0;
    for (auto n : all_files) {
      if (std::string(n.node().attribute("id").value()) != f.id) continue;
      if (!first) first = n.node();
      full += n.node().first_child() ? 1 : 0;
    }
    ASSERT_TRUE(first);
    EXPECT_EQ(full, 1);
    EXPECT_STREQ(first.child_value("pathurl"), f.url);
    EXPECT_STREQ(first.child("rate").child_value("timebase"), f.timebase);
    EXPECT_STREQ(first.child("rate").child_value("ntsc"), f.ntsc);
    EXPECT_EQ(first.child("duration").text().as_llong(), f.duration);
    const pugi::xml_node shown = first.child("media").child("video").child("samplecharacteristics");
    EXPECT_EQ(shown.child("width").text().as_int(), f.width);
    EXPECT_EQ(shown.child("height").text().as_int(), f.height);
    EXPECT_EQ(first.child("media").child("audio").child("channelcount").text().as_int(), f.channels);
  }
  EXPECT_EQ(cut.clips[0].start_frames, 1800);
  EXPECT_STREQ(doc.select_node("//file[@id='file-1']/timecode").node().child_value("string"), "00:01:00;02");

  // Sound: stereo pieces on A1 and A2, the mono phone on A1, the helmet
  // silent; every clipitem names the same group, and the sound plays the
  // same frames over the same span as its picture.
  std::map<std::string, pugi::xml_node> items;
  for (auto n : doc.select_nodes("//clipitem")) items[n.node().attribute("id").value()] = n.node();
  const pugi::xml_node video = seq.child("media").child("video");
  const std::vector<size_t> sounds{2, 2, 1, 0, 2};
  size_t i = 0;
  for (auto item : video.child("track").children("clipitem")) {
    SCOPED_TRACE(i);
    std::vector<std::string> group;
    for (auto link : item.children("link")) group.push_back(link.child_value("linkclipref"));
    ASSERT_EQ(group.size(), 1 + sounds[i]);
    EXPECT_EQ(group[0], item.attribute("id").value());
    for (size_t k = 1; k < group.size(); ++k) {
      const pugi::xml_node a = items.at(group[k]);
      EXPECT_EQ(std::string(a.parent().parent().name()), "audio");
      EXPECT_EQ(a.select_node("sourcetrack/trackindex").node().text().as_int(), static_cast<int>(k));
      for (const char* field : {"in", "out", "start", "end"})
        EXPECT_STREQ(a.child_value(field), item.child_value(field)) << field;
      std::vector<std::string> back;
      for (auto link : a.children("link")) back.push_back(link.child_value("linkclipref"));
      EXPECT_EQ(back, group);
    }
    // The marker sits on its clip's frames, a point.
    const pugi::xml_node marker = item.child("marker");
    EXPECT_GE(marker.child("in").text().as_llong(), item.child("in").text().as_llong());
    EXPECT_LT(marker.child("in").text().as_llong(), item.child("out").text().as_llong());
    EXPECT_STREQ(marker.child_value("out"), "-1");
    ++i;
  }
  EXPECT_STREQ(items.at("clipitem-1").child("marker").child_value("name"), "Rock garden");
  EXPECT_EQ(video.child("track").next_sibling("track").next_sibling("track"), pugi::xml_node());

  // The second camera over the last piece on V2: the helmet 12 s before.
  const pugi::xml_node angle = video.child("track").next_sibling("track").child("clipitem");
  const pugi::xml_node last = video.child("track").last_child();
  EXPECT_STREQ(angle.child_value("name"), "helmet");
  EXPECT_EQ(angle.child("in").text().as_llong(), 18 * 60);
  EXPECT_STREQ(angle.child_value("start"), last.child_value("start"));
  EXPECT_STREQ(angle.child_value("end"), last.child_value("end"));
  EXPECT_EQ(angle.child("link"), pugi::xml_node());

  // The slowed piece: a time remap at its mean speed, saying so.
  const pugi::xml_node slowed = video.child("track").child("clipitem").next_sibling("clipitem");
  const pugi::xml_node remap = slowed.select_node("filter/effect[effectid='timeremap']").node();
  ASSERT_TRUE(remap);
  const double speed = remap.select_node("parameter[parameterid='speed']/value").node().text().as_double();
  const double window = slowed.child("out").text().as_double() - slowed.child("in").text().as_double();
  const double played =
      (slowed.child("end").text().as_double() - slowed.child("start").text().as_double()) * 2;  // at 59.94
  EXPECT_NEAR(speed, 100 * window / played, 0.01);
  EXPECT_LT(speed, 90);
  EXPECT_NE(std::string(slowed.find_child([](pugi::xml_node n) { return n.type() == pugi::node_comment; }).value())
                .find("1/2 speed"),
            std::string::npos);
  EXPECT_FALSE(video.child("track").first_child().child("filter"));
}

// The OpenTimelineIO file: schemas, each file's own range, markers, the
// gap before the second camera, the time warp, where the timeline starts.
TEST(OtherEditors, OtioAsOpenTimelineIoReadsIt) {
  const Ride r = ride();
  const Cut cut = cut_of(r.entries, r.options);
  const Json doc = parse_json(write_otio(r.entries, r.options));
  EXPECT_EQ(doc["OTIO_SCHEMA"], "Timeline.1");
  EXPECT_EQ(doc["name"], "Ridge <run> & \"home\"");
  EXPECT_EQ(doc["metadata"]["zelko"]["title"], doc["name"]);
  EXPECT_EQ(doc["global_start_time"],
            (Json{{"OTIO_SCHEMA", "RationalTime.1"}, {"rate", 30000.0 / 1001}, {"value", 107892.0}}));
  const Json& tracks = doc["tracks"]["children"];
  EXPECT_EQ(doc["tracks"]["OTIO_SCHEMA"], "Stack.1");
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0]["kind"], "Video");
  EXPECT_EQ(tracks[1]["kind"], "Video");
  EXPECT_EQ(tracks[2]["kind"], "Audio");

  const Json& first = tracks[0]["children"][0];
  EXPECT_EQ(first["OTIO_SCHEMA"], "Clip.1");
  const Json& ref = first["media_reference"];
  EXPECT_EQ(ref["OTIO_SCHEMA"], "ExternalReference.1");
  EXPECT_EQ(ref["target_url"], file_url("/ride/Été 2026/GX010001 à.mp4"));
  EXPECT_EQ(ref["available_range"]["start_time"]["value"], 1800.0);
  EXPECT_EQ(ref["available_range"]["duration"]["value"], 3596.0);
  const Json& phone = tracks[0]["children"][2]["media_reference"];
  EXPECT_EQ(phone["available_range"]["duration"],
            (Json{{"OTIO_SCHEMA", "RationalTime.1"}, {"rate", 25.0}, {"value", 1000.0}}));
  EXPECT_EQ(phone["metadata"]["zelko"]["width"], 1080);
  EXPECT_EQ(phone["metadata"]["zelko"]["height"], 1920);
  const Json& marker = first["markers"][0];
  EXPECT_EQ(marker["OTIO_SCHEMA"], "Marker.2");
  EXPECT_EQ(marker["name"], "Rock garden");
  EXPECT_EQ(marker["metadata"]["zelko"]["note"], "TECHNICAL [7/10]");
  // 0:11 of a clip whose timecode starts at 1800 frames.
  EXPECT_EQ(marker["marked_range"]["start_time"]["value"], 1800.0 + 330);

  // Slowed: a linear time warp of the window over the played length.
  const Json& slowed = tracks[0]["children"][1];
  ASSERT_EQ(slowed["effects"].size(), 1u);
  EXPECT_EQ(slowed["effects"][0]["OTIO_SCHEMA"], "LinearTimeWarp.1");
  const double scalar = slowed["effects"][0]["time_scalar"].get<double>();
  EXPECT_NEAR(scalar, (cut.pieces[1].out - cut.pieces[1].in) / cut.pieces[1].played_seconds(), 0.01);
  EXPECT_LT(scalar, 0.9);
  EXPECT_TRUE(tracks[0]["children"][0]["effects"].empty());

  // The second camera after a gap as long as the pieces before the last.
  const Json& angles = tracks[1]["children"];
  ASSERT_EQ(angles.size(), 2u);
  EXPECT_EQ(angles[0]["OTIO_SCHEMA"], "Gap.1");
  double before = 0;
  for (size_t i = 0; i < 4; ++i) before += otio_seconds(tracks[0]["children"][i]["source_range"]["duration"]);
  EXPECT_NEAR(otio_seconds(angles[0]["source_range"]["duration"]), before, 1 / cut.rate.value());
  EXPECT_EQ(angles[1]["name"], "helmet");
  EXPECT_NEAR(otio_seconds(angles[1]["source_range"]["start_time"]), 18, 1e-9);
  // The sound: each piece's but the silent helmet's, a gap in its place.
  std::vector<std::string> sound;
  for (const auto& item : tracks[2]["children"])
    sound.push_back(item["OTIO_SCHEMA"].get<std::string>() + " " + item["name"].get<std::string>());
  EXPECT_EQ(sound, (std::vector<std::string>{"Clip.1 GX010001 à", "Clip.1 fast 60", "Clip.1 phone#1", "Gap.1 ",
                                             "Clip.1 GX010001 à"}));
  EXPECT_EQ(tracks[2]["children"][1]["effects"], slowed["effects"]);
}

// The EDL: its title and frame count mode by the sequence's rate, reels,
// channels, the slowed piece's speed, comments.
TEST(OtherEditors, EdlAsEditorsReadIt) {
  const Ride r = ride();
  const std::string edl = write_edl(r.entries, r.options);
  std::istringstream lines(edl);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0], "TITLE: Ridge <run> & \"home\"");
  EXPECT_EQ(all[1], "FCM: DROP FRAME");
  std::vector<std::string> events;
  for (const auto& line : all) {
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) != 0) events.push_back(line.substr(0, 20));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"001  GX010001 AA/V  ", "002  FAST60   AA/V  ", "003  PHONE1   B     ",
                                              "004  HELMET   V     ", "005  GX010001 AA/V  "}));
  EXPECT_NE(edl.find("\n001  GX010001 AA/V  C        00:01:10;02 00:01:14;17 01:00:00;00 01:00:04;15\n"),
            std::string::npos)
      << edl;
  EXPECT_NE(edl.find("* FROM CLIP NAME: GX010001 à.mp4\n* COMMENT: TECHNICAL [7/10] Rock garden\n"), std::string::npos);
  EXPECT_NE(edl.find("* FROM CLIP NAME: phone#1.MOV\n"), std::string::npos);
  // 18 s of the helmet: frame 539.46 at 29.97.
  EXPECT_NE(edl.find("* OTHER CAMERA: HELMET 00:00:17;29 00:00:20;29 AT 01:00:23;09\n"), std::string::npos) << edl;
  // The slowed piece: its source at the mean speed, in frames a second.
  static const std::regex m2(R"(\nM2   FAST60         (\d{3}\.\d)                00:00:05;00\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(edl, m, m2)) << edl;
  const Cut cut = cut_of(r.entries, r.options);
  EXPECT_NEAR(std::stod(m[1]), 30 * (cut.pieces[1].out - cut.pieces[1].in) / cut.pieces[1].played_seconds(), 0.2);

  // The mode follows the sequence's rate.
  const struct {
    Rate rate;
    const char* mode;
    const char* first_record;
  } rates[] = {{{30000, 1001}, "FCM: DROP FRAME", "01:00:00;00"},
               {{60000, 1001}, "FCM: DROP FRAME", "01:00:00;00"},
               {{25, 1}, "FCM: NON-DROP FRAME", "01:00:00:00"},
               {{60, 1}, "FCM: NON-DROP FRAME", "01:00:00:00"}};
  for (const auto& c : rates) {
    SCOPED_TRACE(c.mode);
    const std::vector<FcpxmlEntry> one{{"/v/a.mp4", info(c.rate.num, c.rate.den, 30, 2), Json::array(), Json::array()}};
    FcpxmlOptions o;
    o.cut = true;
    o.pieces = {{0, 2, 4, moment("0:02", "0:03", "jump", 5, "")}};
    const std::string text = write_edl(one, o);
    EXPECT_NE(text.find(std::string("\n") + c.mode + "\n"), std::string::npos);
    EXPECT_NE(text.find(std::string(" ") + c.first_record + " "), std::string::npos) << text;
  }
}

TEST(OtherEditors, ReelNamesAreShortAndOnePerClip) {
  EXPECT_EQ(
      edl_reel_names({"GX010001", "GX010001 copy", "GX010001-b", "a", "été", "", "Long_name_of_a_clip", "GX01000"}),
      (std::vector<std::string>{"GX010001", "GX010002", "GX010003", "A", "T", "CLIP", "LONGNAME", "GX01000"}));
}

TEST(OtherEditors, RegisteredAfterResolve) {
  std::vector<std::string> ids;
  for (const auto& e : timeline_editors()) ids.push_back(e.id);
  // In the order the export panel lists them.
  EXPECT_EQ(ids, (std::vector<std::string>{"final_cut", "resolve", "kdenlive", "shotcut", "premiere", "otio", "edl"}));
  const Ride r = ride();
  const struct {
    const char* id;
    const char* extension;
    const char* type;
    const char* opening;
  } editors[] = {{"premiere", "xml", "application/xml", "<?xml"},
                 {"otio", "otio", "application/json", "{"},
                 {"edl", "edl", "text/plain", "TITLE: "}};
  for (const auto& e : editors) {
    const TimelineEditor* found = find_timeline_editor(e.id);
    ASSERT_NE(found, nullptr) << e.id;
    EXPECT_STREQ(found->extension, e.extension);
    EXPECT_STREQ(found->content_type, e.type);
    EXPECT_EQ(found->write(r.entries, r.options).rfind(e.opening, 0), 0u) << e.id;
  }
}

}  // namespace
}  // namespace zelko
