#include "telemetry/track.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "core/subprocess.hpp"
#include "core/text.hpp"
#include "telemetry/fit_decoder.hpp"
#include "telemetry/telemetry_milestones.hpp"

namespace zelko {

bool Track::has_heart_rate() const {
  return std::any_of(points.begin(), points.end(), [](const TrackPoint& p) { return p.heart_rate.has_value(); });
}
bool Track::has_power() const {
  return std::any_of(points.begin(), points.end(), [](const TrackPoint& p) { return p.power.has_value(); });
}
bool Track::has_cadence() const {
  return std::any_of(points.begin(), points.end(), [](const TrackPoint& p) { return p.cadence.has_value(); });
}
bool Track::has_position() const {
  return std::any_of(points.begin(), points.end(), [](const TrackPoint& p) { return p.lat.has_value(); });
}

namespace {

// Digits at `at` as a number; advances `at`.
std::optional<int> digits(std::string_view s, size_t& at, size_t count) {
  if (at + count > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = s[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  at += count;
  return v;
}

bool expect(std::string_view s, size_t& at, char c) {
  if (at < s.size() && s[at] == c) {
    ++at;
    return true;
  }
  return false;
}

// The local name of an element ("gpxtpx:hr" -> "hr").
std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first descendant element with this local name.
pugi::xml_node find_local(const pugi::xml_node& node, std::string_view name) {
  return node.find_node([name](const pugi::xml_node& n) {
    return n.type() == pugi::node_element && local_name(n) == name;
  });
}

std::optional<double> number_of(const pugi::xml_node& node) {
  if (!node) return std::nullopt;
  const std::string text(trim(node.text().as_string()));
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> attribute_number(const pugi::xml_node& node, const char* name) {
  const pugi::xml_attribute a = node.attribute(name);
  if (!a) return std::nullopt;
  const std::string text(trim(a.as_string()));
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end == text.c_str() || !std::isfinite(v)) return std::nullopt;
  return v;
}

pugi::xml_document load_xml(std::string_view xml, const char* what) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) {
    throw TrackError(fmt::format("The {} file is not well-formed XML ({} at byte {})", what, parsed.description(),
                                 parsed.offset));
  }
  return doc;
}

// Sensor values of a Garmin-style extension block, matched by local name so
// that every version of the namespace reads the same.
void read_extensions(const pugi::xml_node& extensions, TrackPoint& p) {
  if (!extensions) return;
  if (auto v = number_of(find_local(extensions, "hr"))) p.heart_rate = *v;
  if (auto v = number_of(find_local(extensions, "HeartRateBpm"))) p.heart_rate = *v;
  if (auto v = number_of(find_local(extensions, "cad"))) p.cadence = *v;
  if (auto v = number_of(find_local(extensions, "RunCadence"))) p.cadence = *v;
  if (auto v = number_of(find_local(extensions, "power"))) p.power = *v;
  if (auto v = number_of(find_local(extensions, "Watts"))) p.power = *v;
  if (auto v = number_of(find_local(extensions, "atemp"))) p.temperature = *v;
  if (auto v = number_of(find_local(extensions, "speed"))) p.speed_mps = *v;
  if (auto v = number_of(find_local(extensions, "Speed"))) p.speed_mps = *v;
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TrackError(fmt::format("The track {} cannot be read", path));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

Track finish(Track track, const char* what) {
  order_points(track.points);
  if (track.points.empty()) throw TrackError(fmt::format("The {} file holds no timed track points", what));
  derive_missing_speeds(track.points);
  return track;
}

}  // namespace

std::optional<double> parse_utc_time(std::string_view text) {
  std::string_view s = text;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  size_t at = 0;
  const auto year = digits(s, at, 4);
  if (!year || !expect(s, at, '-')) return std::nullopt;
  const auto month = digits(s, at, 2);
  if (!month || !expect(s, at, '-')) return std::nullopt;
  const auto day = digits(s, at, 2);
  if (!day) return std::nullopt;
  if (!expect(s, at, 'T') && !expect(s, at, ' ')) return std::nullopt;
  const auto hour = digits(s, at, 2);
  if (!hour || !expect(s, at, ':')) return std::nullopt;
  const auto minute = digits(s, at, 2);
  if (!minute) return std::nullopt;
  int second = 0;
  double fraction = 0;
  if (expect(s, at, ':')) {
    const auto sec = digits(s, at, 2);
    if (!sec) return std::nullopt;
    second = *sec;
    if (expect(s, at, '.') || expect(s, at, ',')) {
      double scale = 0.1;
      size_t n = 0;
      while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
        fraction += (s[at] - '0') * scale;
        scale /= 10;
        ++at;
        ++n;
      }
      if (n == 0) return std::nullopt;
    }
  }
  double zone = 0;
  if (at < s.size()) {
    if (s[at] == 'Z' || s[at] == 'z') {
      ++at;
    } else if (s[at] == '+' || s[at] == '-') {
      const int sign = s[at] == '-' ? -1 : 1;
      ++at;
      const auto zh = digits(s, at, 2);
      if (!zh) return std::nullopt;
      expect(s, at, ':');
      const auto zm = digits(s, at, 2);
      if (!zm) return std::nullopt;
      zone = sign * (*zh * 3600.0 + *zm * 60.0);
    }
  }
  if (at != s.size()) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = second;
  const std::time_t t = timegm(&tm);
  return static_cast<double>(t) + fraction - zone;
}

void order_points(std::vector<TrackPoint>& points) {
  std::stable_sort(points.begin(), points.end(),
                   [](const TrackPoint& a, const TrackPoint& b) { return a.time < b.time; });
  points.erase(std::unique(points.begin(), points.end(),
                           [](const TrackPoint& a, const TrackPoint& b) { return a.time == b.time; }),
               points.end());
}

void derive_missing_speeds(std::vector<TrackPoint>& points) {
  constexpr double kSpan = 1.0;  // seconds either side
  std::vector<std::optional<double>> derived(points.size());
  size_t lo = 0;
  size_t hi = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    if (points[i].speed_mps || !points[i].lat || !points[i].lon) continue;
    while (lo < i && (points[lo].time < points[i].time - kSpan || !points[lo].lat)) ++lo;
    if (hi < i) hi = i;
    while (hi + 1 < points.size() && points[hi + 1].time <= points[i].time + kSpan && points[hi + 1].lat) ++hi;
    size_t a = lo;
    size_t b = hi;
    // Sparse tracks (a point every few seconds): use the neighbours.
    if (a == b) {
      a = i > 0 && points[i - 1].lat ? i - 1 : i;
      b = i + 1 < points.size() && points[i + 1].lat ? i + 1 : i;
    }
    if (a == b) continue;
    double km = 0;
    for (size_t k = a; k < b; ++k) {
      km += haversine_km(*points[k].lat, *points[k].lon, *points[k + 1].lat, *points[k + 1].lon);
    }
    const double dt = points[b].time - points[a].time;
    if (dt > 0) derived[i] = km * 1000 / dt;
  }
  for (size_t i = 0; i < points.size(); ++i) {
    if (!points[i].speed_mps && derived[i]) points[i].speed_mps = derived[i];
  }
}

Track parse_gpx(std::string_view xml) {
  const pugi::xml_document doc = load_xml(xml, "GPX");
  const pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "gpx") throw TrackError("The file is not GPX (its root element is not <gpx>)");
  Track track;
  track.format = "gpx";
  for (const pugi::xml_node trk : root.children("trk")) {
    for (const pugi::xml_node seg : trk.children("trkseg")) {
      for (const pugi::xml_node pt : seg.children("trkpt")) {
        const auto time = parse_utc_time(pt.child_value("time"));
        if (!time) continue;
        TrackPoint p;
        p.time = *time;
        p.lat = attribute_number(pt, "lat");
        p.lon = attribute_number(pt, "lon");
        if (!p.lat || !p.lon) p.lat = p.lon = std::nullopt;
        p.metres = number_of(pt.child("ele"));
        p.speed_mps = number_of(pt.child("speed"));  // GPX 1.0
        read_extensions(pt.child("extensions"), p);
        track.points.push_back(p);
      }
    }
  }
  return finish(std::move(track), "GPX");
}

Track parse_tcx(std::string_view xml) {
  const pugi::xml_document doc = load_xml(xml, "TCX");
  const pugi::xml_node root = doc.document_element();
  if (local_name(root) != "TrainingCenterDatabase") {
    throw TrackError("The file is not TCX (its root element is not <TrainingCenterDatabase>)");
  }
  Track track;
  track.format = "tcx";
  const auto points = root.select_nodes("//*[local-name()='Trackpoint']");
  for (const pugi::xpath_node& node : points) {
    const pugi::xml_node pt = node.node();
    const auto time = parse_utc_time(find_local(pt, "Time").text().as_string());
    if (!time) continue;
    TrackPoint p;
    p.time = *time;
    if (const pugi::xml_node pos = find_local(pt, "Position")) {
      p.lat = number_of(find_local(pos, "LatitudeDegrees"));
      p.lon = number_of(find_local(pos, "LongitudeDegrees"));
      if (!p.lat || !p.lon) p.lat = p.lon = std::nullopt;
    }
    p.metres = number_of(find_local(pt, "AltitudeMeters"));
    if (const pugi::xml_node hr = find_local(pt, "HeartRateBpm")) p.heart_rate = number_of(find_local(hr, "Value"));
    p.cadence = number_of(find_local(pt, "Cadence"));
    read_extensions(find_local(pt, "Extensions"), p);
    track.points.push_back(p);
  }
  return finish(std::move(track), "TCX");
}

std::optional<std::string> gpsbabel_format_of(const std::string& extension) {
  static const std::pair<const char*, const char*> kFormats[] = {
      {"kml", "kml"},          {"nmea", "nmea"},         {"log", "nmea"},    {"csv", "unicsv"},
      {"igc", "igc"},          {"loc", "geo"},           {"gdb", "gdb"},     {"ov2", "tomtom"},
      {"gtm", "gtm"},          {"wpt", "ozi"},           {"plt", "ozi"},     {"tk1", "wintec_tes"},
      {"sbp", "sbp"},          {"sbn", "sbn"},           {"trl", "dmtlog"},  {"xol", "xol"},
  };
  const std::string ext = to_lower_ascii(extension);
  for (const auto& [from, format] : kFormats) {
    if (ext == from) return std::string(format);
  }
  return std::nullopt;
}

namespace {

bool has_track_extension(const std::filesystem::path& p) {
  const std::string ext = to_lower_ascii(p.extension().string());
  return ext == ".gpx" || ext == ".tcx" || ext == ".fit";
}

}  // namespace

Json scan_tracks(const std::vector<std::string>& paths, const std::string& gpsbabel) {
  std::vector<std::filesystem::path> found;
  for (const auto& path : paths) {
    std::error_code ec;
    if (path.find('\0') != std::string::npos) continue;
    if (std::filesystem::is_regular_file(path, ec)) {
      std::string ext = std::filesystem::path(path).extension().string();
      if (!ext.empty()) ext.erase(0, 1);
      if (has_track_extension(path) || gpsbabel_format_of(ext)) found.emplace_back(path);
    } else if (std::filesystem::is_directory(path, ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code file_ec;
        if (name.empty() || name.front() == '.' || !has_track_extension(entry.path()) ||
            !entry.is_regular_file(file_ec)) {
          continue;
        }
        found.push_back(std::filesystem::path(path) / name);
      }
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  Json out = Json::array();
  for (const auto& p : found) {
    Json t{{"path", p.string()}, {"name", p.filename().string()}};
    try {
      const Track track = read_track(p.string(), gpsbabel);
      t["format"] = track.format;
      t["start"] = track.start();
      t["end"] = track.end();
      t["points"] = track.points.size();
      t["has_heart_rate"] = track.has_heart_rate();
      t["has_power"] = track.has_power();
      t["has_cadence"] = track.has_cadence();
    } catch (const std::exception& e) {
      t["error"] = e.what();
    }
    out.push_back(std::move(t));
  }
  return out;
}

Track read_track(const std::string& path, const std::string& gpsbabel) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) throw TrackError(fmt::format("The track {} is not a file", path));
  const std::string data = read_whole(path);
  if (data.size() >= 12 && data.compare(8, 4, ".FIT") == 0) return parse_fit(data);
  // XML: decide by the root element, whatever the extension says.
  const size_t first = data.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  if (first != std::string::npos && data[first] == '<') {
    const std::string head = data.substr(0, 4096);
    if (head.find("<gpx") != std::string::npos) return parse_gpx(data);
    if (head.find("TrainingCenterDatabase") != std::string::npos) return parse_tcx(data);
  }
  std::string extension = std::filesystem::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  const auto format = gpsbabel_format_of(extension);
  if (!format) {
    throw TrackError(fmt::format("{} is not a track Zelko reads (GPX, TCX, FIT, or through gpsbabel: KML, NMEA, "
                                 "CSV, IGC and others)",
                                 std::filesystem::path(path).filename().string()));
  }
  RunResult run;
  try {
    RunOptions options;
    options.timeout = std::chrono::seconds(60);
    run = run_process({gpsbabel, "-t", "-i", *format, "-f", path, "-o", "gpx,gpxver=1.1,garminextensions", "-F", "-"}, options);
  } catch (const ProcessStartError&) {
    throw TrackError(fmt::format("Reading a {} track needs gpsbabel; install it (Debian: apt install gpsbabel) "
                                 "or convert the track to GPX",
                                 to_upper_ascii(extension)));
  }
  if (!run.ok()) {
    throw TrackError(fmt::format("gpsbabel could not read {}: {}", std::filesystem::path(path).filename().string(),
                                 run.err_tail(300)));
  }
  return parse_gpx(run.out);
}

}  // namespace zelko
