/*
 * Checks that FIT, GPX, TCX and, through gpsbabel, KML recordings turn into the same kind of
 * track: points in time order with optional sensor values, speeds derived where the file has none,
 * and a warning when something was lost. Expected values come from a prepared ride, from
 * gpsbabel's reading of it, or from small inputs written here as text or built byte by byte. Later
 * tests cover damaged and unfinished files, the limits on size and point count, the cache of
 * parsed tracks and the parsing of times. Refusals are told apart by exception type and by a part
 * of their message.
 */
#include "telemetry/track.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/track_fixtures.hpp"
#include "telemetry/fit_decoder.hpp"

namespace zelko {
namespace {

using testing::fit_ride;
using testing::TempDir;

// Finds a point by seconds since the track's start and throws if there is none. The tolerance
// absorbs rounding: a double near 1.78 billion seconds has steps of about 0.0000002. The result
// refers into the track, which must outlive it.
const TrackPoint& at_second(const Track& t, double second) {
  for (const auto& p : t.points) {
    if (std::fabs(p.time - t.start() - second) < 1e-6) return p;
  }
  throw std::runtime_error("no point at that second");
}

// Compares the decoded ride with the values stored beside it, spot-checking seconds at which a
// sensor has a known reading.
TEST(TrackReaders, FitWrittenByGarminsSdkReadsBackItsValues) {
  const auto& ride = fit_ride();
  const Track track = read_track(ride.fit.string());
  const Json& want = ride.expected;
  EXPECT_EQ(track.format, "fit");
  ASSERT_EQ(track.points.size(), want["seconds"].get<size_t>());
  EXPECT_DOUBLE_EQ(track.start(), want["start"].get<double>());
  // The points are one second apart, so the span is one less than their number: 600 points cover
  // 599 seconds.
  EXPECT_DOUBLE_EQ(track.end() - track.start(), want["seconds"].get<double>() - 1);
  EXPECT_TRUE(track.has_heart_rate());
  EXPECT_TRUE(track.has_power());
  EXPECT_TRUE(track.has_cadence());

  // Speed (enhanced, scale 1000), heart rate, power, cadence, temperature,
  // altitude (enhanced, scale 5 offset 500), position (semicircles).
  const TrackPoint& top = at_second(track, want["top_speed_second"].get<double>());
  EXPECT_NEAR(*top.speed_mps, want["top_speed_mps"].get<double>(), 1e-9);
  EXPECT_NEAR(*at_second(track, 100).speed_mps, 5.0, 1e-9);
  EXPECT_EQ(*at_second(track, want["max_heart_rate_second"].get<double>()).heart_rate, 182);
  EXPECT_EQ(*at_second(track, 50).heart_rate, 125);
  EXPECT_EQ(*at_second(track, 210).power, 450);
  EXPECT_EQ(*at_second(track, 230).power, 200);
  EXPECT_EQ(*at_second(track, 0).cadence, 80);
  EXPECT_EQ(*at_second(track, 0).temperature, 18);
  // Altitude is stored in fifths of a metre, so a reading can be off by up to one step of 0.2 m.
  EXPECT_NEAR(*at_second(track, 300).metres, 1030.0, 0.2);
  // Positions are stored in semicircles of 180 / 2^31 degrees, about 0.00000008, well inside this
  // tolerance.
  EXPECT_NEAR(*at_second(track, 0).lon, 6.0, 1e-6);
  EXPECT_GT(*at_second(track, 599).lat, *at_second(track, 0).lat);
}

TEST(TrackReaders, GpsbabelsReadingOfTheSameFitAgrees) {
  // A second opinion: gpsbabel's own FIT reader, written out as GPX with the
  // Garmin extensions, read by the GPX reader.
  const auto& ride = fit_ride();
  const Track ours = read_track(ride.fit.string());
  // The output name "-" sends the GPX to standard output, which is parsed straight from the
  // captured text with no temporary file. The test needs gpsbabel to be installed.
  const RunResult r = run_process({"gpsbabel", "-t", "-i", "garmin_fit", "-f", ride.fit.string(), "-o",
                                   "gpx,gpxver=1.1,garminextensions", "-F", "-"});
  ASSERT_TRUE(r.ok()) << r.err_tail();
  const Track theirs = parse_gpx(r.out);
  // The loop pairs points by index, which makes sense only if both readers kept the same number of
  // them.
  ASSERT_EQ(theirs.points.size(), ours.points.size());
  // Samples every 37th point, which spreads the checks over the whole ride while keeping the
  // output short if the readers disagree.
  for (size_t i = 0; i < ours.points.size(); i += 37) {
    SCOPED_TRACE(i);
    const TrackPoint& a = ours.points[i];
    const TrackPoint& b = theirs.points[i];
    EXPECT_DOUBLE_EQ(a.time, b.time);
    EXPECT_NEAR(*a.lat, *b.lat, 1e-7);
    EXPECT_NEAR(*a.lon, *b.lon, 1e-7);
    EXPECT_NEAR(*a.metres, *b.metres, 0.01);
    // These compare the optionals themselves, so a value missing on one side alone is a failure,
    // while missing on both sides is agreement.
    EXPECT_EQ(a.heart_rate, b.heart_rate);
    EXPECT_EQ(a.cadence, b.cadence);
    EXPECT_EQ(a.temperature, b.temperature);
  }
  // gpsbabel's GPX has no speed; the speed derived from its positions
  // follows the FIT's recorded 5 m/s.
  EXPECT_NEAR(*theirs.points[100].speed_mps, 5.0, 0.1);
}

// The first two points are in the wrong order, the third has a fraction and a numeric zone, and
// the fourth has an unreadable time and must be dropped. Power stands directly in the extensions
// while the other sensors sit one level deeper under a prefix.
constexpr const char* kGpx11 = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1"
     xmlns:gpxtpx="http://www.garmin.com/xmlschemas/TrackPointExtension/v1">
  <trk><trkseg>
    <trkpt lat="45.0" lon="6.0"><ele>1000</ele><time>2026-06-01T10:00:01Z</time>
      <extensions><power>250</power><gpxtpx:TrackPointExtension><gpxtpx:hr>150</gpxtpx:hr>
      <gpxtpx:cad>85</gpxtpx:cad><gpxtpx:atemp>21</gpxtpx:atemp></gpxtpx:TrackPointExtension></extensions></trkpt>
    <trkpt lat="45.0" lon="6.0"><ele>999</ele><time>2026-06-01T10:00:00Z</time></trkpt>
    <trkpt lat="45.00009" lon="6.0"><ele>1001</ele><time>2026-06-01T10:00:03.5+00:00</time></trkpt>
    <trkpt lat="45.1" lon="6.0"><time>not a time</time></trkpt>
  </trkseg></trk>
</gpx>)";

// Here speed is a direct child of the point, and the local time 12:00 at +02:00 is the same
// instant as 10:00 UTC.
constexpr const char* kGpx10 = R"(<gpx version="1.0" xmlns="http://www.topografix.com/GPX/1/0">
  <trk><trkseg>
    <trkpt lat="45.0" lon="6.0"><time>2026-06-01T12:00:00+02:00</time><speed>7.5</speed></trkpt>
    <trkpt lat="45.0001" lon="6.0"><time>2026-06-01T12:00:01+02:00</time><speed>8</speed></trkpt>
  </trkseg></trk>
</gpx>)";

// The second point has a time and a heart rate but no position. It must be kept, with its latitude
// left empty.
constexpr const char* kTcx = R"(<?xml version="1.0"?>
<TrainingCenterDatabase xmlns="http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2"
    xmlns:ns3="http://www.garmin.com/xmlschemas/ActivityExtension/v2">
  <Activities><Activity Sport="Biking"><Lap StartTime="2026-06-01T10:00:00Z"><Track>
    <Trackpoint><Time>2026-06-01T10:00:00Z</Time>
      <Position><LatitudeDegrees>45.0</LatitudeDegrees><LongitudeDegrees>6.0</LongitudeDegrees></Position>
      <AltitudeMeters>1000.5</AltitudeMeters><HeartRateBpm><Value>140</Value></HeartRateBpm><Cadence>90</Cadence>
      <Extensions><ns3:TPX><ns3:Speed>6.25</ns3:Speed><ns3:Watts>310</ns3:Watts></ns3:TPX></Extensions>
    </Trackpoint>
    <Trackpoint><Time>2026-06-01T10:00:01Z</Time><HeartRateBpm><Value>141</Value></HeartRateBpm></Trackpoint>
  </Track></Lap></Activity></Activities>
</TrainingCenterDatabase>)";

// No namespace is declared, so element look-up cannot depend on one. The two points are 0.0002°
// apart, about 22.24 m, over two seconds.
constexpr const char* kTcxPlain = R"(<TrainingCenterDatabase><Activities><Activity><Lap><Track>
    <Trackpoint><Time>2026-06-01T10:00:00Z</Time>
      <Position><LatitudeDegrees>45.0</LatitudeDegrees><LongitudeDegrees>6.0</LongitudeDegrees></Position></Trackpoint>
    <Trackpoint><Time>2026-06-01T10:00:02Z</Time>
      <Position><LatitudeDegrees>45.0002</LatitudeDegrees><LongitudeDegrees>6.0</LongitudeDegrees></Position></Trackpoint>
  </Track></Lap></Activity></Activities></TrainingCenterDatabase>)";

TEST(TrackReaders, GpxAndTcxWithAndWithoutExtensions) {
  const double ten = 1780308000;  // 2026-06-01T10:00:00Z
  {
    SCOPED_TRACE("GPX 1.1, Garmin extensions, out of order, a point without a time");
    const Track t = parse_gpx(kGpx11);
    // Four points go in and three come out, as the one without a readable time is dropped.
    ASSERT_EQ(t.points.size(), 3u);
    EXPECT_DOUBLE_EQ(t.start(), ten);
    EXPECT_DOUBLE_EQ(t.end(), ten + 3.5);
    // Index 1 is the first point in the text: sorting by time puts the one at 10:00:00 before it.
    EXPECT_EQ(t.points[1].heart_rate, 150);
    EXPECT_EQ(t.points[1].cadence, 85);
    EXPECT_EQ(t.points[1].power, 250);
    EXPECT_EQ(t.points[1].temperature, 21);
    EXPECT_EQ(t.points[0].heart_rate, std::nullopt);
    EXPECT_EQ(t.points[0].metres, 999);
    // No speed in the file: from the positions, 10 m in 2.5 s.
    EXPECT_NEAR(*t.points[2].speed_mps, 10.0 / 2.5, 0.05);
  }
  {
    SCOPED_TRACE("GPX 1.0 with speed and a zone offset");
    const Track t = parse_gpx(kGpx10);
    ASSERT_EQ(t.points.size(), 2u);
    EXPECT_DOUBLE_EQ(t.start(), ten);
    // The recorded speed wins over a derived one: the positions are 0.0001° apart in one second,
    // which would give about 11.1 m/s instead of 8.
    EXPECT_EQ(t.points[1].speed_mps, 8);
    EXPECT_FALSE(t.has_heart_rate());
  }
  {
    SCOPED_TRACE("TCX with heart rate, cadence, speed and watts");
    const Track t = parse_tcx(kTcx);
    ASSERT_EQ(t.points.size(), 2u);
    EXPECT_EQ(t.points[0].heart_rate, 140);
    EXPECT_EQ(t.points[0].cadence, 90);
    EXPECT_EQ(t.points[0].speed_mps, 6.25);
    EXPECT_EQ(t.points[0].power, 310);
    EXPECT_EQ(t.points[0].metres, 1000.5);
    EXPECT_EQ(t.points[1].heart_rate, 141);
    EXPECT_FALSE(t.points[1].lat.has_value());
  }
  {
    SCOPED_TRACE("TCX without a namespace or extensions");
    const Track t = parse_tcx(kTcxPlain);
    ASSERT_EQ(t.points.size(), 2u);
    // Neither point has a speed, so it is derived: 22.24 m in 2 s is 11.12 m/s.
    EXPECT_NEAR(*t.points[1].speed_mps, 22.24 / 2, 0.05);
  }
}

// A small FIT file built byte by byte: what the SDK does not write
// (big-endian definitions, compressed timestamps, chained files).
class FitBytes {
 public:
  // Appends a definition message: a header with the definition bit and the local number, a
  // reserved byte, the byte order, the global message number and the field list. Each field is its
  // number, its size in bytes and its base type. Data records that use this local number must
  // follow its fields in order and size.
  FitBytes& define(std::uint8_t local, bool big_endian, std::uint16_t global,
                   std::vector<std::array<std::uint8_t, 3>> fields) {
    body_.push_back(static_cast<char>(0x40 | local));
    body_.push_back(0);
    body_.push_back(big_endian ? 1 : 0);
    // The global number is itself written in the byte order declared just before it, as a reader
    // will already apply that order here.
    put(global, 2, big_endian);
    body_.push_back(static_cast<char>(fields.size()));
    for (const auto& f : fields) body_.append(reinterpret_cast<const char*>(f.data()), 3);
    return *this;
  }
  // Appends one data record. The header is taken as given, so a caller can pass a plain local
  // number or a compressed-timestamp header. Nothing compares the values with the definition: the
  // caller must match its sizes and byte order.
  FitBytes& data(std::uint8_t header, std::vector<std::pair<std::uint64_t, int>> values, bool big_endian) {
    body_.push_back(static_cast<char>(header));
    for (const auto& [v, size] : values) put(v, size, big_endian);
    return *this;
  }
  // Wraps the records into a complete file: a 14-byte header, the body and a closing checksum. The
  // builder is left unchanged, and the result can be joined to another file to form a chain.
  std::string file() const {
    std::string out;
    out.push_back(14);
    out.push_back(0x20);
    // The explicit length fixes these as exactly two bytes of the header.
    out += std::string("\x08\x08", 2);
    std::string size;
    // The size in the header counts the records alone, without the header or the closing checksum.
    // It is little-endian whatever order the records use.
    const auto n = static_cast<std::uint32_t>(body_.size());
    for (int i = 0; i < 4; ++i) size.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    out += size + ".FIT";
    // At this point the text holds the first 12 header bytes, which is what the header checksum
    // covers, so it must be taken before anything more is appended.
    const std::uint16_t hcrc = fit_crc(out);
    out.push_back(static_cast<char>(hcrc & 0xFF));
    out.push_back(static_cast<char>(hcrc >> 8));
    out += body_;
    // The closing checksum runs over everything so far, header and header checksum included, so it
    // has to come last.
    const std::uint16_t crc = fit_crc(out);
    out.push_back(static_cast<char>(crc & 0xFF));
    out.push_back(static_cast<char>(crc >> 8));
    return out;
  }

 private:
  // Writes the low bytes of a number in either order. For 5500, which is 0x157C, in two bytes,
  // big-endian gives 15 7C and little-endian gives 7C 15.
  void put(std::uint64_t v, int size, bool big_endian) {
    for (int i = 0; i < size; ++i) {
      const int shift = big_endian ? 8 * (size - 1 - i) : 8 * i;
      body_.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
  }
  std::string body_;
};

TEST(FitDecoder, CompressedTimestampsBigEndianAndChainedFiles) {
  // Local 0: big-endian record with a timestamp; local 1: record without one,
  // used under compressed-timestamp headers (offset in the low five bits).
  const std::uint32_t t0 = 1146096030;  // 0x4450B29E: low five bits 30
  FitBytes b;
  // The first record must carry a full timestamp, since a compressed header holds just the low
  // five bits of the time. Those bits are 30 in t0. Offset 31 is then one second later, while 2 is
  // below 31 and so means the next round: 32 + 2 - 30 = 4 seconds after t0.
  b.define(0, true, 20, {{253, 4, 0x86}, {6, 2, 0x84}, {3, 1, 0x02}, {7, 2, 0x84}})
      .data(0x00, {{t0, 4}, {5500, 2}, {130, 1}, {0xFFFF, 2}}, true)
      .define(1, false, 20, {{6, 2, 0x84}, {3, 1, 0x02}})
      .data(0x80 | (1 << 5) | 31, {{6000, 2}, {131, 1}}, false)   // t0 + 1
      .data(0x80 | (1 << 5) | 2, {{6500, 2}, {0xFF, 1}}, false);  // rolls over: t0 + 4
  const std::string one = b.file();
  const Track t = parse_fit(one);
  ASSERT_EQ(t.points.size(), 3u);
  EXPECT_DOUBLE_EQ(t.points[0].time, t0 + kFitEpochOffset);
  EXPECT_DOUBLE_EQ(t.points[1].time, t0 + 1 + kFitEpochOffset);
  EXPECT_DOUBLE_EQ(t.points[2].time, t0 + 4 + kFitEpochOffset);
  // The stored 5500 is in thousandths of a metre a second, hence 5.5.
  EXPECT_EQ(t.points[0].speed_mps, 5.5);
  EXPECT_EQ(t.points[0].heart_rate, 130);
  EXPECT_EQ(t.points[0].power, std::nullopt);  // 0xFFFF: no value
  EXPECT_EQ(t.points[2].speed_mps, 6.5);
  // The stored byte 0xFF marks a missing heart rate, as 0xFFFF does for the two-byte power, and
  // must not be read as 255.
  EXPECT_EQ(t.points[2].heart_rate, std::nullopt);

  // Two files one after the other read as one track.
  FitBytes later;
  // The second file redefines local number 0 with other fields and the other byte order, so its
  // records are readable only under its own definition.
  later.define(0, false, 20, {{253, 4, 0x86}, {3, 1, 0x02}}).data(0x00, {{t0 + 100, 4}, {140, 1}}, false);
  const Track chained = parse_fit(one + later.file());
  ASSERT_EQ(chained.points.size(), 4u);
  EXPECT_EQ(chained.points[3].heart_rate, 140);
}

// Each bad input must raise a TrackError whose message names the actual problem. The KML is used
// twice: refused when gpsbabel cannot be found, then read when it can.
TEST(TrackReaders, DamagedAndUnknownFilesGiveClearErrors) {
  TempDir dir;
  write_file_atomically(dir / "route.kml", R"(<?xml version="1.0"?><kml xmlns="http://www.opengis.net/kml/2.2">
    <Document><Placemark><gx:Track xmlns:gx="http://www.google.com/kml/ext/2.2">
    <when>2026-06-01T10:00:00Z</when><when>2026-06-01T10:00:05Z</when>
    <gx:coord>6.0 45.0 1000</gx:coord><gx:coord>6.0 45.0004 1002</gx:coord>
    </gx:Track></Placemark></Document></kml>)");
  write_file_atomically(dir / "notes.txt", "hello");

  struct Case {
    const char* name;
    // Left empty when the file was already written above. Otherwise the loop writes these bytes
    // under the file name.
    std::string bytes;
    const char* file;
    // The program to run for conversion. A path that does not exist stands in for a machine
    // without gpsbabel.
    const char* gpsbabel;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"FIT cut before its first record", read_file(fit_ride().fit).substr(0, 40), "cut.fit", "gpsbabel",
       "The FIT file is cut short"},
      {"GPX that is not XML", "<gpx><trk>", "broken.gpx", "gpsbabel", "The GPX file is not well-formed XML"},
      {"GPX without timed points", "<gpx><trk><trkseg><trkpt lat='1' lon='2'/></trkseg></trk></gpx>", "empty.gpx",
       "gpsbabel", "The GPX file holds no timed track points"},
      {"a text file", "", "notes.txt", "gpsbabel", "notes.txt is not a track Zelko reads"},
      {"KML without gpsbabel", "", "route.kml", "/nonexistent/gpsbabel",
       "Reading a KML track needs gpsbabel; install it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.bytes.empty()) write_file_atomically(dir / c.file, c.bytes);
    try {
      read_track((dir / c.file).string(), c.gpsbabel);
      ADD_FAILURE() << "no error";
    } catch (const TrackError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }

  // With gpsbabel, the KML reads as a track.
  const Track kml = read_track((dir / "route.kml").string());
  // The KML reaches the reader as converted GPX, so the track reports that format and not the
  // original one.
  EXPECT_EQ(kml.format, "gpx");
  ASSERT_EQ(kml.points.size(), 2u);
  // The two positions are 0.0004° apart, 44.48 m, over five seconds: about 8.9 m/s.
  EXPECT_NEAR(*kml.points[1].speed_mps, 44.48 / 5, 0.1);
}

// Recordings a device cut short or damaged, made from the SDK's ride: every
// record that decodes is read, as Garmin's own decoder reads them (and a
// file whose header never got its data size too), and the track says what
// happened; a file with no readable record is refused.
TEST(TrackReaders, DamagedFitFilesGiveWhatTheyHold) {
  const Json& damaged = fit_ride().expected["damaged"];
  // Guards against an empty list, with which the loop would pass without testing anything.
  ASSERT_GE(damaged.size(), 10u);
  for (const auto& [name, c] : damaged.items()) {
    SCOPED_TRACE(name);
    const auto file = fit_ride().fit.parent_path() / c["file"].get<std::string>();
    // The file with a data size of zero is expected to give the whole ride of 600 records, so its
    // count is set here and not taken from the SDK's number.
    const size_t expected = name == "data-size-zero" ? 600 : c["sdk_records"].get<size_t>();
    if (expected == 0) {
      EXPECT_THROW(read_track(file.string()), TrackError);
      continue;
    }
    const Track track = read_track(file.string());
    EXPECT_EQ(track.points.size(), expected);
    // A file whose name begins with "changed" and that still gives the full 600 records lost
    // nothing at its end, so its warning must say "Damaged". The others that can be read count as
    // cut short.
    const bool whole = expected == 600 && name.rfind("changed", 0) == 0;
    const std::string what = whole ? "Damaged" : "Cut short";
    // With one record a second from zero, the last index is also the time in seconds. For 600
    // records it is 599, shown as 0:09:59.
    const long long last = static_cast<long long>(expected) - 1;
    EXPECT_EQ(track.warning, fmt::format("{}: the recording stops at 0:{:02}:{:02}; {} points read.", what, last / 60,
                                         last % 60, expected));
    // What was read is the ride as recorded.
    EXPECT_EQ(track.points.front().time, fit_ride().expected["start"].get<double>());
    // The ride's heart rate starts at 120, rises by one every ten seconds and stops at 175, with 7
    // more at second 400. If the last record is second 400 this gives 120 + 40 + 7 = 167; at
    // second 599 the cap holds it at 175.
    EXPECT_EQ(track.points.back().heart_rate, std::min(175.0, 120.0 + static_cast<double>(last / 10)) + (last == 400 ? 7 : 0));
  }
  // The intact ride must carry no warning, or the texts checked above would say nothing about
  // damage.
  EXPECT_TRUE(read_track(fit_ride().fit.string()).warning.empty());
}

// GPX and TCX an app stopped writing: read up to the last whole point; points
// without a time are skipped and counted; a pause stays a gap.
TEST(TrackReaders, UnfinishedXmlTracksGiveTheirWholePoints) {
  // Builds a GPX of six points five seconds apart, then one without a time, then a second segment
  // with a single point almost twenty minutes later. That makes seven timed points.
  std::string gpx = "<?xml version=\"1.0\"?><gpx version=\"1.1\"><trk><trkseg>";
  for (int i = 0; i < 6; ++i) {
    // Latitude grows by 0.0010° a point, about 111.2 m, which is 22.2 m/s over five seconds.
    gpx += fmt::format("<trkpt lat=\"45.{:04}\" lon=\"6.0\"><ele>100</ele><time>2026-06-01T10:00:{:02}Z</time></trkpt>", i * 10, i * 5);
  }
  gpx += "<trkpt lat=\"45.0100\" lon=\"6.0\"><ele>100</ele></trkpt></trkseg><trkseg>";
  gpx += "<trkpt lat=\"45.0500\" lon=\"6.0\"><time>2026-06-01T10:20:00Z</time></trkpt></trkseg></trk></gpx>";
  std::string tcx = "<?xml version=\"1.0\"?><TrainingCenterDatabase xmlns=\"http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2\">"
                    "<Activities><Activity><Lap><Track>";
  for (int i = 0; i < 5; ++i) {
    tcx += fmt::format("<Trackpoint><Time>2026-06-01T10:00:{:02}Z</Time><HeartRateBpm><Value>{}</Value></HeartRateBpm></Trackpoint>", i,
                       120 + i);
  }
  tcx += "</Track></Lap></Activity></Activities></TrainingCenterDatabase>";
  // Cuts a text in the middle of a marker, counting from zero: with "<time>" and 3, the text ends
  // in "<ti" inside the fourth point. The marker must occur more than nth times and must not stand
  // at the very start, as the search begins one character in.
  const auto cut_in = [](const std::string& text, const std::string& marker, int nth) {
    size_t at = 0;
    for (int i = 0; i <= nth; ++i) at = text.find(marker, at + 1);
    return text.substr(0, at + marker.size() / 2);
  };
  struct Case {
    const char* name;
    std::string text;
    bool tcx;
    size_t points;
    std::string warning;
  };
  // The time in each warning is that of the last whole point. Cutting in the fourth GPX point
  // leaves points at 0, 5 and 10 seconds, hence 0:00:10. The 8 added in the third case is the
  // length of the closing tag, so that point stays whole.
  const Case cases[] = {
      {"whole GPX: two pieces, one point without a time", gpx, false, 7, "1 point without a time left out."},
      {"GPX cut inside its fourth point", cut_in(gpx, "<time>", 3), false, 3,
       "Cut short: the recording stops at 0:00:10; 3 points read."},
      {"GPX cut right after a point", gpx.substr(0, gpx.find("</trkpt>") + 8), false, 1,
       "Cut short: the recording stops at 0:00:00; 1 point read."},
      {"TCX cut inside a heart rate", cut_in(tcx, "<Value>", 2), true, 2, "Cut short: the recording stops at 0:00:01; 2 points read."},
      {"whole TCX", tcx, true, 5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Track track = c.tcx ? parse_tcx(c.text) : parse_gpx(c.text);
    EXPECT_EQ(track.points.size(), c.points);
    // Compares the full text, so an unneeded warning on the whole TCX fails as well.
    EXPECT_EQ(track.warning, c.warning);
  }
  // The twenty-minute pause is a gap: the last point before it keeps the
  // speed of its own stretch, not a line drawn across the pause.
  const Track whole = parse_gpx(gpx);
  // Index 5 is the point at 25 seconds, the last before the pause, and index 6 is the lone point
  // after it.
  ASSERT_TRUE(whole.points[5].speed_mps);
  // A speed drawn across the pause would be about 5004 m in 1175 s, or 4.3 m/s, far outside the
  // tolerance around 22.2.
  EXPECT_NEAR(*whole.points[5].speed_mps, 111.195 / 5, 0.5);
  // The point after the pause has no neighbour in its own stretch, so it gets no speed at all, not
  // zero.
  EXPECT_FALSE(whole.points[6].speed_mps);
  // Cut before any whole point: refused.
  EXPECT_THROW(parse_gpx(gpx.substr(0, 80)), TrackError);
}

// A GPX of `n` points `step` seconds apart, moving north 1 m per point.
std::string gpx_of(size_t n, double step, const std::string& first_time = "2026-06-01T10:00:00") {
  // Just the seconds of the start time are replaced and minutes do not carry, so n * step must
  // stay within 60 seconds or the times start over.
  std::string out = "<gpx><trk><trkseg>";
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) * step;
    // One hundred-thousandth of a degree of latitude is 1.112 m, so dividing by 1.112 makes each
    // step one metre. The fraction is rounded to whole milliseconds and kept to three digits.
    out += fmt::format("<trkpt lat=\"{:.8f}\" lon=\"6\"><time>{}.{:03d}Z</time></trkpt>",
                       45 + static_cast<double>(i) * 1e-5 / 1.112, first_time.substr(0, 17) + fmt::format("{:02d}", static_cast<int>(t) % 60),
                       static_cast<int>(std::lround(std::fmod(t, 1.0) * 1000)) % 1000);
  }
  return out + "</trkseg></trk></gpx>";
}

TEST(TrackLimits, DensePointsDeriveTheirSpeedInLinearTime) {
  // 40,000 points a millisecond apart (40 s), 1 m each: 1000 m/s, as a
  // broken logger might write. Reading used to take quadratic time here.
  const Track t = parse_gpx(gpx_of(40000, 0.001));
  ASSERT_EQ(t.points.size(), 40000u);
  // A point from the middle, with neighbours on both sides: 1 m in 0.001 s is 1000 m/s.
  EXPECT_NEAR(*t.points[20000].speed_mps, 1000, 5);
  // The speed over a point without a position is still found between the
  // points that have one.
  std::vector<TrackPoint> mixed{{0, 45.0, 6.0}, {1, std::nullopt, std::nullopt}, {2, 45.0 + 20e-5 / 1.112, 6.0}};
  // Fills the speeds in place. The outer points are 20 m and 2 s apart, so both get 10 m/s by
  // reaching over the middle one, which has no position and stays without a speed.
  derive_missing_speeds(mixed);
  EXPECT_NEAR(*mixed[0].speed_mps, 10, 0.1);
  EXPECT_EQ(mixed[1].speed_mps, std::nullopt);
  EXPECT_NEAR(*mixed[2].speed_mps, 10, 0.1);
}

// Writes one file for each way of being too big, too deep or implausibly dated, then reads them
// all through the same entry point and checks both the outcome and the kind of refusal.
TEST(TrackLimits, HostileTracksAreReadWithinBoundsOrRefusedInWords) {
  TempDir dir;
  // Trackpoints nested inside each other's extensions: each point's look-up
  // stays small.
  std::string nested = "<TrainingCenterDatabase><Activities><Activity><Lap><Track>";
  // The elements are opened here and closed together further down, which nests them 3000 deep.
  // Their times cover 50 minutes, so they stay distinct without an hour to carry.
  for (int i = 0; i < 3000; ++i) {
    nested += fmt::format("<Trackpoint><Time>2026-06-01T10:{:02d}:{:02d}Z</Time><Extensions>", (i / 60) % 60, i % 60);
  }
  for (int i = 0; i < 3000; ++i) nested += "</Extensions></Trackpoint>";
  nested += "</Track></Lap></Activity></Activities></TrainingCenterDatabase>";
  write_file_atomically(dir / "nested.tcx", nested);

  // A file larger than a track may be is refused before it is read (a
  // sparse file: no disk used).
  {
    // The inner block closes the stream, and so writes its text out, before the file is resized by
    // path.
    std::ofstream big(dir / "huge.gpx");
    big << "<gpx>";
  }
  std::filesystem::resize_file(dir / "huge.gpx", kMaxTrackBytes + 1);

  // More points than a track may hold: a GPX counted before it is parsed,
  // and a FIT of one-byte records (five million would take 1.3 GB).
  std::string many = "<gpx><trk><trkseg>";
  // The loop runs one past the limit. These points have no time, so unless they are counted first
  // the refusal would complain about missing times, not about size.
  for (size_t i = 0; i <= kMaxTrackPoints; ++i) many += "<trkpt/>";
  write_file_atomically(dir / "many.gpx", many + "</trkseg></trk></gpx>");
  FitBytes tiny;
  // Local number 1 is defined with no fields, so a record under it is nothing but its header byte.
  // The full record before it supplies the time that the compressed headers build on.
  tiny.define(0, false, 20, {{253, 4, 0x86}}).data(0x00, {{1146096030, 4}}, false).define(1, false, 20, {});
  // The offsets go round through 0 to 31, so the time keeps moving forward: from low bits 30,
  // offset 0 means two seconds later and each record after that adds one.
  for (size_t i = 0; i <= kMaxTrackPoints; ++i) tiny.data(0x80 | (1 << 5) | (i % 32), {}, false);
  write_file_atomically(dir / "many.fit", tiny.file());

  // Times no device records: the epoch, 2085, and a mix where the good
  // points stay.
  FitBytes future;
  // Both points decode properly but lie too far ahead. The refusal must therefore say that the
  // times are not plausible and how many points that concerns.
  future.define(0, false, 20, {{253, 4, 0x86}, {3, 1, 0x02}})
      .data(0x00, {{3500000000u, 4}, {120, 1}}, false)  // 2100
      .data(0x00, {{3000000000u, 4}, {121, 1}}, false);  // 2085
  write_file_atomically(dir / "future.fit", future.file());
  write_file_atomically(dir / "epoch.gpx", gpx_of(3, 1, "1970-01-01T00:00:00"));
  write_file_atomically(dir / "mixed.gpx", R"(<gpx><trk><trkseg>
      <trkpt lat="45" lon="6"><time>1970-01-01T00:00:00Z</time></trkpt>
      <trkpt lat="45" lon="6"><time>2026-06-01T10:00:00Z</time></trkpt>
      <trkpt lat="45.0001" lon="6"><time>2026-06-01T10:00:01Z</time></trkpt>
      <trkpt lat="45" lon="6"><time>2085-01-01T00:00:00Z</time></trkpt></trkseg></trk></gpx>)");

  struct Case {
    const char* file;
    size_t points;          // read; 0: refused
    bool too_large;         // refused as too large (413) rather than unreadable (422)
    const char* message;    // part of the refusal
  };
  const std::vector<Case> cases = {
      {"nested.tcx", 3000, false, ""},
      {"huge.gpx", 0, true, "The track huge.gpx is larger than the 200 MB a track may be"},
      {"many.gpx", 0, true, "holds more than 500000 points"},
      {"many.fit", 0, true, "The FIT file holds more than 500000 points"},
      {"future.fit", 0, false, "The FIT file holds no timed record messages: the times of its 2 points are not plausible"},
      {"epoch.gpx", 0, false, "not plausible"},
      {"mixed.gpx", 2, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = (dir / c.file).string();
    if (c.points > 0) {
      const Track t = read_track(path);
      EXPECT_EQ(t.points.size(), c.points);
      // In the mixed file the points from 1970 and 2085 must be gone while the two between them
      // remain. A count of 2 alone would not show which ones were kept.
      for (const auto& p : t.points) EXPECT_TRUE(is_plausible_track_time(p.time));
      continue;
    }
    try {
      read_track(path);
      ADD_FAILURE() << "read";
    } catch (const TrackTooLarge& e) {
      // Each handler checks that its exception type is the one the case asks for, so the right
      // message in the wrong type still fails.
      EXPECT_TRUE(c.too_large) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    } catch (const TrackError& e) {
      EXPECT_FALSE(c.too_large) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Every spelling of a point the XML reader takes counts toward the limit;
// what only looks like a point in the text (a comment, CDATA, an attribute
// value) does not. Refused files are just past the limit, a few bytes a point.
TEST(TrackLimits, PointsAreCountedAsTheReaderSeesThem) {
  // One more than the limit, the smallest number that must be refused.
  const size_t over = kMaxTrackPoints + 1;
  // The two real points of the accepted cases. Everything placed around them is a decoy, so a
  // track of exactly two points shows the decoys were neither counted nor read.
  const std::string timed =
      "<Trackpoint><Time>2026-06-01T10:00:00Z</Time></Trackpoint><Trackpoint><Time>2026-06-01T10:00:01Z</Time></Trackpoint>";
  struct Case {
    const char* what;
    std::string xml;
    bool refused;
  };
  // Repeats a text just past the limit, so that a decoy mistaken for a point would be enough to
  // cause a refusal.
  const auto times = [over](const std::string& text) {
    std::string s;
    for (size_t i = 0; i < over; ++i) s += text;
    return s;
  };
  const std::string many_points = times("<Trackpoint>");
  // Refused cases vary how the tag ends or is prefixed, which a plain search for one spelling
  // would miss. Accepted cases put the same number of tags where the reader sees no point element,
  // or use a longer name such as TrackpointX.
  const Case cases[] = {
      {"a space before '>'", testing::tcx_of_points(over, "<Trackpoint ></Trackpoint >"), true},
      {"a line break before '>'", testing::tcx_of_points(over, "<Trackpoint\n></Trackpoint\n>"), true},
      {"a tab and an attribute", testing::tcx_of_points(over, "<Trackpoint\tid=\"1\"></Trackpoint >"), true},
      {"an attribute holding '>'", testing::tcx_of_points(over, "<Trackpoint note='a>b'></Trackpoint >"), true},
      {"empty elements", testing::tcx_of_points(over, "<Trackpoint/>"), true},
      {"a namespace prefix", testing::tcx_of_points(over, "<tcd:Trackpoint ></tcd:Trackpoint >"), true},
      {"GPX points with attributes", testing::gpx_of_points(over, "<trkpt lat=\"45\" lon=\"6\"/>"), true},
      {"GPX points spaced", testing::gpx_of_points(over, "<trkpt\r\n></trkpt>"), true},
      {"points in a comment", testing::tcx_of_points(1, timed + "<!-- " + many_points + " -->"), false},
      {"points in CDATA", testing::tcx_of_points(1, timed + "<Notes><![CDATA[" + many_points + "]]></Notes>"), false},
      {"points in an attribute value", testing::tcx_of_points(1, "<Lap note=\"" + many_points + "\">" + timed + "</Lap>"), false},
      {"names that only begin alike", testing::tcx_of_points(1, timed + times("<TrackpointX/>")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The parser is chosen from the start of the text, so a GPX case must begin with its root
    // element and have no XML declaration before it.
    const bool gpx = c.xml.starts_with("<gpx");
    if (!c.refused) {
      const Track t = gpx ? parse_gpx(c.xml) : parse_tcx(c.xml);
      EXPECT_EQ(t.points.size(), 2u);
      continue;
    }
    try {
      (void)(gpx ? parse_gpx(c.xml) : parse_tcx(c.xml));
      ADD_FAILURE() << "read";
    } catch (const TrackTooLarge& e) {
      EXPECT_NE(std::string(e.what()).find("holds more than 500000 points"), std::string::npos) << e.what();
    }
  }
}

// Reads the same path again before a change, after a change and after the cache is emptied. Just
// the first of these may return the earlier parse.
TEST(TrackLimits, ATrackIsParsedOncePerFileVersion) {
  TempDir dir;
  const auto path = dir / "ride.gpx";
  write_file_atomically(path, gpx_of(10, 1));
  const auto first = read_track_cached(path.string());
  EXPECT_EQ(read_track_cached(path.string()), first);  // the same parse
  ASSERT_EQ(first->points.size(), 10u);
  // A new version of the file is read again.
  write_file_atomically(path, gpx_of(12, 1));
  // Two writes in quick succession can end up with the same modification time on a coarse clock.
  // Moving it two seconds on makes the new version clearly differ.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
  const auto second = read_track_cached(path.string());
  EXPECT_NE(second, first);
  EXPECT_EQ(second->points.size(), 12u);
  // The file itself does not change after this, so a different result on the next read can only
  // come from the cleared cache.
  forget_cached_tracks();
  EXPECT_NE(read_track_cached(path.string()), second);
}

// Several spellings of one instant must give the same number of Unix seconds, and malformed text
// must give no value.
TEST(TrackTimes, ParseUtcTimes) {
  // The offset is subtracted to reach UTC: 12:30 at +02:30 is 10:00, and midnight on 2 June at
  // +14:00 is 10:00 on 1 June. Seconds and zone may be left out, the latter meaning UTC, but a
  // date without a time is refused, as are trailing text, zones past +14:00 and 60 zone minutes.
  const struct {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"2026-06-01T10:00:00Z", 1780308000},
      {"2026-06-01T10:00:00.250Z", 1780308000.25},
      {"2026-06-01T12:30:00+02:30", 1780308000},
      {"2026-06-01T05:00:00-05:00", 1780308000},
      {"2026-06-01 10:00:00", 1780308000},
      {"2026-06-01T10:00Z", 1780308000},
      {" 2026-06-01T10:00:00.000000Z ", 1780308000},
      {"2026-13-01T10:00:00Z", std::nullopt},
      {"2026-06-01", std::nullopt},
      {"yesterday", std::nullopt},
      {"2026-06-01T10:00:00Zjunk", std::nullopt},
      {"2026-06-02T00:00:00+14:00", 1780308000},  // Kiribati, the furthest zone
      {"2026-05-31T22:00:00-12:00", 1780308000},
      {"2026-06-01T10:00:00+99:99", std::nullopt},  // no zone of the world
      {"2026-06-01T10:00:00+14:30", std::nullopt},
      {"2026-06-01T10:00:00+02:60", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // An exact comparison works even for the fractional case, since 0.25 has an exact binary form.
    // Comparing optionals also covers the inputs that must give no value.
    EXPECT_EQ(parse_utc_time(c.text), c.want);
  }
}

}  // namespace
}  // namespace zelko
