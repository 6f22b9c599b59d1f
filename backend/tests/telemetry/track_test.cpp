#include "telemetry/track.hpp"

#include <cmath>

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

const TrackPoint& at_second(const Track& t, double second) {
  for (const auto& p : t.points) {
    if (std::fabs(p.time - t.start() - second) < 1e-6) return p;
  }
  throw std::runtime_error("no point at that second");
}

TEST(TrackReaders, FitWrittenByGarminsSdkReadsBackItsValues) {
  const auto& ride = fit_ride();
  const Track track = read_track(ride.fit.string());
  const Json& want = ride.expected;
  EXPECT_EQ(track.format, "fit");
  ASSERT_EQ(track.points.size(), want["seconds"].get<size_t>());
  EXPECT_DOUBLE_EQ(track.start(), want["start"].get<double>());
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
  EXPECT_NEAR(*at_second(track, 300).metres, 1030.0, 0.2);
  EXPECT_NEAR(*at_second(track, 0).lon, 6.0, 1e-6);
  EXPECT_GT(*at_second(track, 599).lat, *at_second(track, 0).lat);
}

TEST(TrackReaders, GpsbabelsReadingOfTheSameFitAgrees) {
  // A second opinion: gpsbabel's own FIT reader, written out as GPX with the
  // Garmin extensions, read by the GPX reader.
  const auto& ride = fit_ride();
  const Track ours = read_track(ride.fit.string());
  const RunResult r = run_process({"gpsbabel", "-t", "-i", "garmin_fit", "-f", ride.fit.string(), "-o",
                                   "gpx,gpxver=1.1,garminextensions", "-F", "-"});
  ASSERT_TRUE(r.ok()) << r.err_tail();
  const Track theirs = parse_gpx(r.out);
  ASSERT_EQ(theirs.points.size(), ours.points.size());
  for (size_t i = 0; i < ours.points.size(); i += 37) {
    SCOPED_TRACE(i);
    const TrackPoint& a = ours.points[i];
    const TrackPoint& b = theirs.points[i];
    EXPECT_DOUBLE_EQ(a.time, b.time);
    EXPECT_NEAR(*a.lat, *b.lat, 1e-7);
    EXPECT_NEAR(*a.lon, *b.lon, 1e-7);
    EXPECT_NEAR(*a.metres, *b.metres, 0.01);
    EXPECT_EQ(a.heart_rate, b.heart_rate);
    EXPECT_EQ(a.cadence, b.cadence);
    EXPECT_EQ(a.temperature, b.temperature);
  }
  // gpsbabel's GPX has no speed; the speed derived from its positions
  // follows the FIT's recorded 5 m/s.
  EXPECT_NEAR(*theirs.points[100].speed_mps, 5.0, 0.1);
}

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

constexpr const char* kGpx10 = R"(<gpx version="1.0" xmlns="http://www.topografix.com/GPX/1/0">
  <trk><trkseg>
    <trkpt lat="45.0" lon="6.0"><time>2026-06-01T12:00:00+02:00</time><speed>7.5</speed></trkpt>
    <trkpt lat="45.0001" lon="6.0"><time>2026-06-01T12:00:01+02:00</time><speed>8</speed></trkpt>
  </trkseg></trk>
</gpx>)";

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
    ASSERT_EQ(t.points.size(), 3u);
    EXPECT_DOUBLE_EQ(t.start(), ten);
    EXPECT_DOUBLE_EQ(t.end(), ten + 3.5);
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
    EXPECT_NEAR(*t.points[1].speed_mps, 22.24 / 2, 0.05);
  }
}

// A small FIT file built byte by byte: what the SDK does not write
// (big-endian definitions, compressed timestamps, chained files).
class FitBytes {
 public:
  FitBytes& define(std::uint8_t local, bool big_endian, std::uint16_t global,
                   std::vector<std::array<std::uint8_t, 3>> fields) {
    body_.push_back(static_cast<char>(0x40 | local));
    body_.push_back(0);
    body_.push_back(big_endian ? 1 : 0);
    put(global, 2, big_endian);
    body_.push_back(static_cast<char>(fields.size()));
    for (const auto& f : fields) body_.append(reinterpret_cast<const char*>(f.data()), 3);
    return *this;
  }
  FitBytes& data(std::uint8_t header, std::vector<std::pair<std::uint64_t, int>> values, bool big_endian) {
    body_.push_back(static_cast<char>(header));
    for (const auto& [v, size] : values) put(v, size, big_endian);
    return *this;
  }
  std::string file() const {
    std::string out;
    out.push_back(14);
    out.push_back(0x20);
    out += std::string("\x08\x08", 2);
    std::string size;
    const auto n = static_cast<std::uint32_t>(body_.size());
    for (int i = 0; i < 4; ++i) size.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    out += size + ".FIT";
    const std::uint16_t hcrc = fit_crc(out);
    out.push_back(static_cast<char>(hcrc & 0xFF));
    out.push_back(static_cast<char>(hcrc >> 8));
    out += body_;
    const std::uint16_t crc = fit_crc(out);
    out.push_back(static_cast<char>(crc & 0xFF));
    out.push_back(static_cast<char>(crc >> 8));
    return out;
  }

 private:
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
  EXPECT_EQ(t.points[0].speed_mps, 5.5);
  EXPECT_EQ(t.points[0].heart_rate, 130);
  EXPECT_EQ(t.points[0].power, std::nullopt);  // 0xFFFF: no value
  EXPECT_EQ(t.points[2].speed_mps, 6.5);
  EXPECT_EQ(t.points[2].heart_rate, std::nullopt);

  // Two files one after the other read as one track.
  FitBytes later;
  later.define(0, false, 20, {{253, 4, 0x86}, {3, 1, 0x02}}).data(0x00, {{t0 + 100, 4}, {140, 1}}, false);
  const Track chained = parse_fit(one + later.file());
  ASSERT_EQ(chained.points.size(), 4u);
  EXPECT_EQ(chained.points[3].heart_rate, 140);
}

TEST(TrackReaders, DamagedAndUnknownFilesGiveClearErrors) {
  TempDir dir;
  const std::string fit = read_file(fit_ride().fit);
  std::string bad_crc = fit;
  bad_crc[bad_crc.size() / 2] ^= 0x01;
  std::string bad_header = fit;
  bad_header[4] ^= 0x01;  // the data size: the header CRC no longer matches
  write_file_atomically(dir / "route.kml", R"(<?xml version="1.0"?><kml xmlns="http://www.opengis.net/kml/2.2">
    <Document><Placemark><gx:Track xmlns:gx="http://www.google.com/kml/ext/2.2">
    <when>2026-06-01T10:00:00Z</when><when>2026-06-01T10:00:05Z</when>
    <gx:coord>6.0 45.0 1000</gx:coord><gx:coord>6.0 45.0004 1002</gx:coord>
    </gx:Track></Placemark></Document></kml>)");
  write_file_atomically(dir / "notes.txt", "hello");

  struct Case {
    const char* name;
    std::string bytes;
    const char* file;
    const char* gpsbabel;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"truncated FIT", fit.substr(0, fit.size() / 2), "cut.fit", "gpsbabel", "The FIT file is cut short"},
      {"FIT with a changed byte", bad_crc, "crc.fit", "gpsbabel", "The FIT file is damaged (its CRC does not match)"},
      {"FIT with a changed header", bad_header, "head.fit", "gpsbabel",
       "The FIT file's header is damaged (its CRC does not match)"},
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
  EXPECT_EQ(kml.format, "gpx");
  ASSERT_EQ(kml.points.size(), 2u);
  EXPECT_NEAR(*kml.points[1].speed_mps, 44.48 / 5, 0.1);
}

TEST(TrackTimes, ParseUtcTimes) {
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_utc_time(c.text), c.want);
  }
}

}  // namespace
}  // namespace zelko
