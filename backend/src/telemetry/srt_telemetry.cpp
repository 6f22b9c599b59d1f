/*
 * Reads subtitle entries as telemetry samples. parse_srt_telemetry goes through the text line by
 * line, opening an entry at each timing line and collecting the lines after it; closing the entry
 * strips its markup, reads its fields and keeps it only with a usable position. The kept entries
 * become track points, get speeds derived if none were given, and leave as records in mph and
 * feet. sidecar_telemetry finds and loads the file for it.
 */
#include "telemetry/srt_telemetry.hpp"

#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <string>

#include "core/media_path.hpp"
#include "core/sidecar.hpp"
#include "telemetry/track.hpp"

namespace zelko {
namespace {

// Moves `at` past what it scanned even when it returns nothing, so callers can go on from there.
std::optional<double> number_at(std::string_view s, size_t& at) {
  while (at < s.size() && s[at] == ' ') ++at;
  const size_t from = at;
  if (at < s.size() && (s[at] == '-' || s[at] == '+')) ++at;
  while (at < s.size() && (std::isdigit(static_cast<unsigned char>(s[at])) || s[at] == '.')) ++at;
  if (at == from) return std::nullopt;
  double v = 0;
  std::string_view digits = s.substr(from, at - from);
  // from_chars takes a minus sign but not a plus.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The whole run must be one number: "1.2.3" parses only as far as "1.2" and is refused.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// "00:01:02,345 --> …" (or a dot before the milliseconds): seconds.
std::optional<double> entry_start(std::string_view line) {
  int h = 0, m = 0;
  double s = 0;
  size_t at = 0;
  const auto part = [&](int& out) {
    const size_t from = at;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    if (at == from) return false;
    std::from_chars(line.data() + from, line.data() + at, out);
    return true;
  };
  while (at < line.size() && line[at] == ' ') ++at;
  // Each colon is consumed by the at++ inside its own test, so the order of these conditions
  // matters.
  if (!part(h) || at >= line.size() || line[at++] != ':' || !part(m) || at >= line.size() || line[at++] != ':') {
    return std::nullopt;
  }
  int whole = 0;
  if (!part(whole)) return std::nullopt;
  s = whole;
  if (at < line.size() && (line[at] == ',' || line[at] == '.')) {
    ++at;
    double scale = 0.1;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) {
      // Digits are added by place, so any number of them works: "00:01:02,345" gives 60 + 2 + 0.3
      // + 0.04 + 0.005 = 62.345.
      s += (line[at++] - '0') * scale;
      scale /= 10;
    }
  }
  return h * 3600.0 + m * 60.0 + s;
}

// The entry's text with markup (<font …>, </font>) taken out, lower case.
std::string plain(std::string_view text) {
  std::string out;
  bool in_tag = false;
  for (char c : text) {
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

struct Entry {
  double time = 0;
  std::optional<double> lat, lon, rel_alt, abs_alt, altitude, speed;
};

// Every "key: number" of the text ("[rel_alt: 30.5 abs_alt: 512.3]",
// "[latitude : 47.1]"), and GPS(lon,lat,alt).
void read_fields(std::string_view text, Entry& e) {
  // Expects the lower-case text made by plain, as the keys are compared in lower case. A key that
  // occurs twice keeps its last value.
  for (size_t at = 0; at < text.size(); ++at) {
    if (text.compare(at, 4, "gps(") == 0 && (at == 0 || !std::isalpha(static_cast<unsigned char>(text[at - 1])))) {
      size_t p = at + 4;
      // Longitude comes first in this layout.
      const auto lon = number_at(text, p);
      if (p < text.size() && text[p] == ',') ++p;
      const auto lat = number_at(text, p);
      if (p < text.size() && text[p] == ',') ++p;
      const auto alt = number_at(text, p);
      if (lon && lat) {
        e.lon = lon;
        e.lat = lat;
        if (alt) e.altitude = alt;
      }
      continue;
    }
    // A key starts only where a word starts, so the "alt" inside "rel_alt" is not taken for an
    // altitude of its own.
    if (!std::isalpha(static_cast<unsigned char>(text[at])) || (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_'))) {
      continue;
    }
    size_t end = at;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    const std::string_view key = text.substr(at, end - at);
    size_t p = end;
    while (p < text.size() && text[p] == ' ') ++p;
    if (p >= text.size() || text[p] != ':') continue;
    ++p;
    const auto value = number_at(text, p);
    if (!value) continue;
    if (key == "latitude" || key == "lat") e.lat = value;
    else if (key == "longitude" || key == "lon" || key == "longtitude") e.lon = value;
    else if (key == "rel_alt") e.rel_alt = value;
    else if (key == "abs_alt") e.abs_alt = value;
    else if (key == "altitude" || key == "alt") e.altitude = value;
    else if (key == "speed" || key == "h_speed" || key == "hs") e.speed = value;
    // The loop's own ++at then lands on the first character after the number.
    at = p - 1;
  }
}

}  // namespace

std::vector<FullRecord> parse_srt_telemetry(std::string_view text, const char* what) {
  std::vector<Entry> entries;
  size_t seen = 0;
  std::optional<Entry> open;
  std::string body;
  // Finishes the open entry, if there is one, and leaves `open` and `body` clear for the next.
  const auto close = [&] {
    if (!open) return;
    read_fields(plain(body), *open);
    // Only both coordinates at zero mean no fix; a point on the equator or the prime meridian is
    // kept.
    if (open->lat && open->lon && !(*open->lat == 0 && *open->lon == 0) && std::fabs(*open->lat) <= 90 &&
        std::fabs(*open->lon) <= 180) {
      entries.push_back(*open);
    }
    open.reset();
    body.clear();
  };
  size_t at = 0;
  // The last line may lack a newline: `end` is then the text's size, and `at` passes it, which
  // ends the loop.
  while (at <= text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find("-->") != std::string_view::npos) {
      close();
      // If the time cannot be read, no entry is open and the lines up to the next timing line are
      // ignored.
      if (const auto start = entry_start(line)) {
        // Counts every timed entry, with or without a position, so the limit also bounds files
        // that yield no samples.
        check_point_count(++seen, what);
        open = Entry{};
        open->time = *start;
      }
    } else if (open) {
      body.append(line).push_back(' ');
    }
    at = end + 1;
  }
  // No timing line follows the last entry, so it is closed here.
  close();

  std::vector<TrackPoint> points;
  bool has_speed = false;
  for (const auto& e : entries) {
    TrackPoint p;
    p.time = e.time;
    p.lat = e.lat;
    p.lon = e.lon;
    p.metres = e.abs_alt ? e.abs_alt : e.rel_alt ? e.rel_alt : e.altitude;
    p.speed_mps = e.speed;
    has_speed = has_speed || e.speed.has_value();
    if (!points.empty() && points.back().time >= p.time) continue;  // one sample per moment, in time order
    points.push_back(p);
  }
  // One given speed is enough to turn derivation off; entries without one then come out as 0
  // below.
  if (!has_speed) derive_missing_speeds(points);
  std::vector<FullRecord> out;
  out.reserve(points.size());
  for (const auto& p : points) {
    // Latitude and longitude can be dereferenced because close() keeps no entry without them. A
    // missing altitude becomes 0.
    out.push_back(FullRecord{p.time, p.speed_mps.value_or(0) * kMpsToMph, p.metres.value_or(0) * kMetresToFeet, *p.lat,
                             *p.lon, 1.0});
  }
  return out;
}

std::vector<FullRecord> sidecar_telemetry(const std::string& video_path) {
  const auto sidecar = telemetry_sidecar(video_path);
  if (!sidecar) return {};
  std::string text;
  try {
    const MediaFile in = MediaFile::open(*sidecar);
    // Must come before the read, so that an oversized file is refused without being loaded.
    check_track_bytes(sidecar->string(), in.size());
    text = in.read_head(in.size());
  } catch (const MediaFileError&) {
    return {};  // changed since it was found: no telemetry
  }
  const std::string what = sidecar->filename().string() + " telemetry";
  return parse_srt_telemetry(text, what.c_str());
}

}  // namespace zelko
