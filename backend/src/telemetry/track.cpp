/*
 * Reads recorded tracks into ordered, timed points, whatever format they come in. read_track
 * chooses a reader by the file's content: FIT by its signature, GPX and TCX by their root element,
 * and anything else by extension through gpsbabel, whose GPX output takes the normal GPX path.
 * Both XML readers count points before building a tree, collect the timed ones, then call
 * finish_track to filter, order and complete them, and lastly set the warning. scan_tracks lists
 * tracks with an error recorded per file, while read_track_cached keeps parsed tracks in a
 * process-wide cache guarded by a mutex.
 */
#include "telemetry/track.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <list>
#include <mutex>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "core/media_path.hpp"
#include "core/subprocess.hpp"
#include "core/text.hpp"
#include "telemetry/fit_decoder.hpp"
#include "telemetry/telemetry_milestones.hpp"

namespace zelko {

// One point with a value is enough for this and the three tests that follow; other points may
// still lack it.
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
  // Testing the latitude alone suffices for GPX and TCX tracks, whose readers clear both
  // coordinates when either is missing.
  return std::any_of(points.begin(), points.end(), [](const TrackPoint& p) { return p.lat.has_value(); });
}

namespace {

// The local part of an element name ("gpxtpx:hr" -> "hr").
std::string_view local_part(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view local_name(const pugi::xml_node& node) { return local_part(node.name()); }

// The first child element with this local name.
pugi::xml_node child_local(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
    // The type test passes over text and comments between elements. When nothing matches, the
    // empty node returned tests false, and pugixml lets further look-ups on it yield empty
    // results.
    if (n.type() == pugi::node_element && local_name(n) == name) return n;
  }
  return {};
}

// The first element with this local name at most `depth` levels below
// `node` (its children first, then theirs). The bound keeps a point's look-up small however
// deeply a damaged or hostile document nests.
pugi::xml_node find_local(const pugi::xml_node& node, std::string_view name, int depth = 3) {
  if (!node || depth <= 0) return {};
  // Direct children are tried before any descent, so a shallow match wins over one nested in an
  // earlier sibling.
  if (pugi::xml_node hit = child_local(node, name)) return hit;
  for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (pugi::xml_node hit = find_local(n, name, depth - 1)) return hit;
  }
  return {};
}

std::optional<double> number_of(const pugi::xml_node& node) {
  if (!node) return std::nullopt;
  const std::string text(trim(node.text().as_string()));
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character that does not fit, so "142 bpm" reads as 142. It also
  // accepts "nan" and "inf", which the finite test turns away.
  if (end == text.c_str() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Follows the rules of number_of, for an attribute: missing, empty, non-numeric and non-finite
// values all give nothing.
std::optional<double> attribute_number(const pugi::xml_node& node, const char* name) {
  const pugi::xml_attribute a = node.attribute(name);
  if (!a) return std::nullopt;
  const std::string text(trim(a.as_string()));
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end == text.c_str() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Parses in place: the document's text stays in `xml` (which must outlive
// it) instead of a second copy.
// The document. One the app stopped writing (its root never closed) is read
// up to its last whole point (`point_end` closes one) and `cut_short` says
// so; any other fault is an error.
pugi::xml_document load_xml(std::string& xml, const char* what, std::string_view root_end, std::string_view point_end,
                            bool& cut_short) {
  cut_short = false;
  // Blanks and line breaks after the root's closing tag do not make a document count as cut short.
  const size_t last = xml.find_last_not_of(" \t\r\n");
  const bool closed = last != std::string::npos && last + 1 >= root_end.size() &&
                      std::string_view(xml).substr(last + 1 - root_end.size(), root_end.size()) == root_end;
  if (!closed) {
    // The last closing tag of a point ("</trkpt>", "</ns:Trackpoint>").
    for (size_t at = xml.rfind(point_end); at != std::string::npos && at > 0; at = xml.rfind(point_end, at - 1)) {
      // The match is a closing tag only if the nearest '<' before it is followed by '/'. An
      // opening "<trkpt>" is skipped and the search goes on towards the start.
      const size_t open = xml.rfind('<', at);
      if (open == std::string::npos || open + 1 >= xml.size() || xml[open + 1] != '/') continue;
      // Everything after the last whole point goes: "</trkpt><trkpt lat=" keeps only "</trkpt>".
      // If no point was ever closed, nothing is cut and the parser reports the fault.
      xml.resize(at + point_end.size());
      cut_short = true;
      break;
    }
  }
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer_inplace(xml.data(), xml.size());
  // After a cut the elements around the last point are still open, which pugixml reports as an end
  // mismatch while keeping the tree it has built. That status alone is accepted, and only when the
  // cut was made here.
  if (!parsed && !(cut_short && parsed.status == pugi::status_end_element_mismatch)) {
    throw TrackError(fmt::format("The {} file is not well-formed XML ({} at byte {})", what, parsed.description(),
                                 parsed.offset));
  }
  return doc;
}

// Sensor values of a Garmin-style extension block, matched by local name so
// that every version of the namespace reads the same.
void read_extensions(const pugi::xml_node& extensions, TrackPoint& p) {
  // A value found overwrites what the point already has, and a name not found leaves it alone. The
  // later line of a pair therefore wins, Watts over power for example, and an extension wins over
  // a value read from the point itself.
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

// Messages name the file without its directory.
std::string file_name_of(const std::string& path) {
  return shortened(std::filesystem::path(path).filename().string(), 120);
}

// The whole file, refused before reading when it is larger than a track
// may be, or when it is not a regular file (never waited on).
std::string read_whole(const std::string& path) {
  try {
    const MediaFile in = MediaFile::open(path);
    // The size is checked on the file already opened, which is the one read next, so replacing the
    // path in between cannot slip a larger file past the limit.
    check_track_bytes(path, in.size());
    return in.read_head(in.size());
  } catch (const MediaFileError& e) {
    if (e.problem() == MediaPathProblem::kNotRegularFile) {
      throw TrackError(fmt::format("The track {} is not a file", file_name_of(path)));
    }
    throw TrackError(fmt::format("The track {} cannot be read", file_name_of(path)));
  }
}

// The elements a document holds whose name `takes`, counted by the markup
// as an XML reader meets it (comments, CDATA, processing instructions and
// quoted attribute values are no tags; "<Trackpoint >", "<Trackpoint\n>"
// and "<Trackpoint a='1'>" are), before its tree is built: an oversized
// document costs no memory. Markup the reader would refuse can only count
// more, never fewer.
template <class Takes>
size_t count_elements(std::string_view xml, Takes takes) {
  // An ending that never comes moves to the end of the text, which ends the scan.
  const auto skip_past = [&](size_t from, std::string_view end) {
    const size_t at = xml.find(end, from);
    return at == std::string_view::npos ? xml.size() : at + end.size();
  };
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t n = 0;
  size_t at = 0;
  while ((at = xml.find('<', at)) != std::string_view::npos) {
    // Steps past the '<', so each round makes progress even when no branch below matches.
    const std::string_view rest = xml.substr(++at);
    if (rest.starts_with("!--")) {
      at = skip_past(at + 3, "-->");
    } else if (rest.starts_with("![CDATA[")) {
      at = skip_past(at + 8, "]]>");
    } else if (rest.starts_with("?")) {
      at = skip_past(at + 1, "?>");
    } else if (!rest.empty() && rest.front() != '/' && rest.front() != '!') {
      // Closing tags and declarations are not counted. The scan goes on just behind their '<', so
      // tags inside a declaration can add to the count.
      size_t end = at;
      while (end < xml.size() && !is_space(xml[end]) && xml[end] != '/' && xml[end] != '>') ++end;
      // The name ends at a blank, '/' or '>', so "<trkpt lat='1'>" hands over "trkpt" without its
      // attributes.
      if (takes(xml.substr(at, end - at))) ++n;
      // To the tag's end; a '>' in a quoted value is not it.
      for (at = end; at < xml.size() && xml[at] != '>';) {
        const char c = xml[at];
        // A quote skips to its partner of the same kind, so an apostrophe inside double quotes
        // does not end the value.
        at = c == '"' || c == '\'' ? skip_past(at + 1, std::string_view(&c, 1)) : at + 1;
      }
    }
  }
  return n;
}

// Declared ahead because the public functions that copy their input come before the definitions.
Track parse_gpx_in_place(std::string& xml);
Track parse_tcx_in_place(std::string& xml);

// A document read in part, or with points that carry no time: said in the
// track's warning.
void note_partial(Track& track, const std::string& cut, size_t untimed) {
  // Needs the points in time order, since the warning takes the stopping time from the last one;
  // the readers therefore call finish_track first. A complete track ends up with an empty warning.
  std::string warning = cut.empty() ? "" : partial_track_warning(track.points, cut);
  if (untimed > 0) {
    if (!warning.empty()) warning += " ";
    warning += fmt::format("{} point{} without a time left out.", untimed, untimed == 1 ? "" : "s");
  }
  track.warning = warning;
}

}  // namespace

bool is_plausible_track_time(double t) {
  // Times up to 366 days ahead of the system clock are accepted, so a recorder or computer with a
  // somewhat wrong date does not lose its track.
  const double latest = static_cast<double>(std::time(nullptr)) + 366.0 * 86400;
  return std::isfinite(t) && t >= kEarliestTrackTime && t <= latest;
}

void check_track_size(const std::string& path) {
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(path, ec);
  // A size that cannot be read is no error here; opening the file reports the problem instead.
  if (!ec) check_track_bytes(path, bytes);
}

void check_track_bytes(const std::string& path, std::uintmax_t bytes) {
  // A file of exactly the limit is accepted, and check_point_count treats its own limit the same
  // way.
  if (bytes > kMaxTrackBytes) {
    throw TrackTooLarge(fmt::format("The track {} is larger than the {} MB a track may be", file_name_of(path),
                                    kMaxTrackBytes / (1024 * 1024)));
  }
}

void check_point_count(size_t points, const char* what) {
  if (points > kMaxTrackPoints) {
    throw TrackTooLarge(fmt::format("The {} file holds more than {} points; tracks of up to {} points are read "
                                    "(about six days at one point a second)",
                                    what, kMaxTrackPoints, kMaxTrackPoints));
  }
}

std::string partial_track_warning(const std::vector<TrackPoint>& points, const std::string& what) {
  const double span = points.empty() ? 0 : points.back().time - points.front().time;
  // Fractions of a second are dropped: a span of 3725.8 s is shown as 1:02:05. No points, or a
  // negative span, gives 0:00:00.
  const auto whole = static_cast<long long>(std::max(0.0, span));
  return fmt::format("{}: the recording stops at {}:{:02}:{:02}; {} point{} read.", what, whole / 3600, whole / 60 % 60,
                     whole % 60, grouped_count(points.size()), points.size() == 1 ? "" : "s");
}

void finish_track(Track& track, const char* empty_message) {
  const size_t before = track.points.size();
  // Comes before the sorting, because a NaN time would break the ordering that std::stable_sort
  // requires.
  std::erase_if(track.points, [](const TrackPoint& p) { return !is_plausible_track_time(p.time); });
  const size_t implausible = before - track.points.size();
  order_points(track.points);
  // When points were read but all had impossible times, the message says so; otherwise a wrong
  // clock would look like an empty file.
  if (track.points.empty()) {
    if (implausible > 0) {
      throw TrackError(fmt::format("{}: the times of its {} points are not plausible (before 1990 or in the future)",
                                   empty_message, implausible));
    }
    throw TrackError(empty_message);
  }
  // Last, because it needs ascending times without duplicates.
  derive_missing_speeds(track.points);
}

// std::unique only compares neighbours, so sorting has to come first. The sort is stable, so among
// points with the same time the one that came first in the file is kept, and the others are
// dropped whole, not merged.
void order_points(std::vector<TrackPoint>& points) {
  std::stable_sort(points.begin(), points.end(),
                   [](const TrackPoint& a, const TrackPoint& b) { return a.time < b.time; });
  points.erase(std::unique(points.begin(), points.end(),
                           [](const TrackPoint& a, const TrackPoint& b) { return a.time == b.time; }),
               points.end());
}

// Fills in speed from positions, in one pass with a window of one second either side, and leaves
// recorded speeds as they are. The points must already be in time order. Positions at 0, 1 and 2 s
// with 5 m between them give the middle point 10 m over 2 s, which is 5 m/s.
void derive_missing_speeds(std::vector<TrackPoint>& points) {
  constexpr double kSpan = 1.0;  // seconds either side
  constexpr double kMaxNeighbourGap = 30.0;  // longer: a pause
  // The points with a position, and the path's length up to each of them:
  // the distance between two of them is a difference, not a sum.
  std::vector<size_t> fixed;
  std::vector<double> path_km;
  for (size_t i = 0; i < points.size(); ++i) {
    // Points without a position do not take part: they get no speed, and the path runs straight
    // between their neighbours.
    if (!points[i].lat || !points[i].lon) continue;
    const double step = fixed.empty() ? 0
                                      : haversine_km(*points[fixed.back()].lat, *points[fixed.back()].lon,
                                                     *points[i].lat, *points[i].lon);
    // Running total in km, so the distance within a window is one subtraction however many points
    // it holds. It follows the path, so a bend is not cut short.
    path_km.push_back((path_km.empty() ? 0 : path_km.back()) + step);
    fixed.push_back(i);
  }
  size_t lo = 0;
  size_t hi = 0;
  for (size_t k = 0; k < fixed.size(); ++k) {
    TrackPoint& p = points[fixed[k]];
    while (points[fixed[lo]].time < p.time - kSpan) ++lo;
    // On a sparse track the window may have stopped behind the current point; it must contain at
    // least that point. `lo` needs no such step, as it cannot pass k.
    if (hi < k) hi = k;
    while (hi + 1 < fixed.size() && points[fixed[hi + 1]].time <= p.time + kSpan) ++hi;
    if (p.speed_mps) continue;
    size_t a = lo;
    size_t b = hi;
    // Sparse tracks (a point every few seconds): use the neighbours, but
    // not across a pause: a gap stays a gap, not a straight line of speed.
    if (a == b) {
      const auto near = [&](size_t i, size_t j) { return std::fabs(points[fixed[i]].time - points[fixed[j]].time) <= kMaxNeighbourGap; };
      // With points at 0, 5 and 10 s the middle one uses the full 10 s. If one side is a pause,
      // only the other side is used.
      a = k > 0 && near(k - 1, k) ? k - 1 : k;
      b = k + 1 < fixed.size() && near(k, k + 1) ? k + 1 : k;
    }
    // No neighbour near enough on either side: the speed stays unset instead of becoming zero.
    if (a == b) continue;
    const double dt = points[fixed[b]].time - points[fixed[a]].time;
    if (dt > 0) p.speed_mps = (path_km[b] - path_km[a]) * 1000 / dt;
  }
}

// The parser rewrites the text it works on, so a caller's view is copied first. read_track passes
// its own buffer and avoids this copy; parse_tcx works the same way.
Track parse_gpx(std::string_view xml) {
  std::string copy(xml);
  return parse_gpx_in_place(copy);
}

Track parse_tcx(std::string_view xml) {
  std::string copy(xml);
  return parse_tcx_in_place(copy);
}

namespace {

Track parse_gpx_in_place(std::string& xml) {
  // Points as the reader below takes them: elements named "trkpt".
  check_point_count(count_elements(xml, [](std::string_view name) { return name == "trkpt"; }), "GPX");
  // `xml` has to live until the last node is read, since the tree points into it. The points copy
  // out their numbers, so the returned track does not depend on it.
  bool cut_short = false;
  const pugi::xml_document doc = load_xml(xml, "GPX", "</gpx>", "trkpt>", cut_short);
  const pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "gpx") throw TrackError("The file is not GPX (its root element is not <gpx>)");
  Track track;
  track.format = "gpx";
  size_t untimed = 0;
  for (const pugi::xml_node trk : root.children("trk")) {
    for (const pugi::xml_node seg : trk.children("trkseg")) {
      for (const pugi::xml_node pt : seg.children("trkpt")) {
        // A missing <time> reads as empty text. Such a point has no place in the order, so it is
        // left out and counted for the warning.
        const auto time = parse_utc_time(pt.child_value("time"));
        if (!time) {
          ++untimed;
          continue;
        }
        TrackPoint p;
        p.time = *time;
        p.lat = attribute_number(pt, "lat");
        p.lon = attribute_number(pt, "lon");
        // A position is whole or absent: half a coordinate pair would be of no use to the distance
        // calculation.
        if (!p.lat || !p.lon) p.lat = p.lon = std::nullopt;
        p.metres = number_of(pt.child("ele"));
        p.speed_mps = number_of(pt.child("speed"));  // GPX 1.0
        // Read after the plain speed element, so a speed in the extensions replaces it.
        read_extensions(pt.child("extensions"), p);
        track.points.push_back(p);
      }
    }
  }
  // Throws when no usable point remains, so a returned track has at least one.
  finish_track(track, "The GPX file holds no timed track points");
  note_partial(track, cut_short ? "Cut short" : "", untimed);
  return track;
}

Track parse_tcx_in_place(std::string& xml) {
  // Points as the reader below takes them: elements whose local name is
  // "Trackpoint", in any namespace.
  check_point_count(count_elements(xml, [](std::string_view name) { return local_part(name) == "Trackpoint"; }), "TCX");
  bool cut_short = false;
  // The end marks carry no "</", so that a closing tag with a namespace prefix matches as well.
  const pugi::xml_document doc = load_xml(xml, "TCX", "TrainingCenterDatabase>", "Trackpoint>", cut_short);
  const pugi::xml_node root = doc.document_element();
  if (local_name(root) != "TrainingCenterDatabase") {
    throw TrackError("The file is not TCX (its root element is not <TrainingCenterDatabase>)");
  }
  Track track;
  track.format = "tcx";
  size_t untimed = 0;
  // Finds the points at any depth and under any prefix, so the activities, laps and tracks around
  // them need no walk of their own.
  const auto points = root.select_nodes("//*[local-name()='Trackpoint']");
  for (const pugi::xpath_node& node : points) {
    const pugi::xml_node pt = node.node();
    // A point without a Time element gives an empty node and then empty text, and counts as
    // untimed like one with an unreadable time.
    const auto time = parse_utc_time(child_local(pt, "Time").text().as_string());
    if (!time) {
      ++untimed;
      continue;
    }
    TrackPoint p;
    p.time = *time;
    if (const pugi::xml_node pos = child_local(pt, "Position")) {
      p.lat = number_of(child_local(pos, "LatitudeDegrees"));
      p.lon = number_of(child_local(pos, "LongitudeDegrees"));
      if (!p.lat || !p.lon) p.lat = p.lon = std::nullopt;
    }
    p.metres = number_of(child_local(pt, "AltitudeMeters"));
    // TCX wraps the heart rate in a Value element, while the other readings are plain text in
    // their own element.
    if (const pugi::xml_node hr = child_local(pt, "HeartRateBpm")) p.heart_rate = number_of(child_local(hr, "Value"));
    p.cadence = number_of(child_local(pt, "Cadence"));
    read_extensions(child_local(pt, "Extensions"), p);
    track.points.push_back(p);
  }
  finish_track(track, "The TCX file holds no timed track points");
  note_partial(track, cut_short ? "Cut short" : "", untimed);
  return track;
}

}  // namespace

// Expects the extension without its dot, in any case: "CSV" gives "unicsv". Nothing is returned
// for formats that do not go through gpsbabel.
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
  // The extension keeps its leading dot here, unlike the form gpsbabel_format_of takes.
  const std::string ext = to_lower_ascii(p.extension().string());
  return std::any_of(std::begin(kTrackExtensions), std::end(kTrackExtensions),
                     [&](const char* e) { return ext == e; });
}

}  // namespace

Json scan_tracks(const std::vector<std::string>& paths, const std::string& gpsbabel) {
  std::vector<std::filesystem::path> found;
  for (const auto& path : paths) {
    std::error_code ec;
    if (has_nul_character(path)) continue;  // it names nothing
    if (std::filesystem::is_regular_file(path, ec)) {
      std::string ext = std::filesystem::path(path).extension().string();
      if (!ext.empty()) ext.erase(0, 1);
      // A file named directly may also be one that gpsbabel converts. In a directory only the
      // extensions in kTrackExtensions count, so an unrelated .csv or .log there is not picked up.
      if (has_track_extension(path) || gpsbabel_format_of(ext)) found.emplace_back(path);
    } else if (std::filesystem::is_directory(path, ec)) {
      // Goes one level deep. Hidden files are passed over, and a directory that cannot be read
      // adds nothing because the error code takes the place of an exception.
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
  // A file given both by itself and through its directory appears once, provided both paths are
  // spelled alike. Sorting also makes the result independent of directory order.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  Json out = Json::array();
  for (const auto& p : found) {
    Json t{{"path", p.string()}, {"name", p.filename().string()}};
    // Caught per file, so one unreadable track shows up as an entry with `error` and the others
    // are still listed.
    try {
      const Track track = read_track(p.string(), gpsbabel);
      t["format"] = track.format;
      t["start"] = track.start();
      t["end"] = track.end();
      t["points"] = track.points.size();
      t["has_heart_rate"] = track.has_heart_rate();
      t["has_power"] = track.has_power();
      t["has_cadence"] = track.has_cadence();
      if (!track.warning.empty()) t["warning"] = track.warning;
    } catch (const std::exception& e) {
      t["error"] = e.what();
    }
    out.push_back(std::move(t));
  }
  return out;
}

Track read_track(const std::string& path, const std::string& gpsbabel) {
  std::string data = read_whole(path);
  // A FIT header has ".FIT" in bytes 8 to 11, so at least 12 bytes are needed before looking.
  if (data.size() >= 12 && data.compare(8, 4, ".FIT") == 0) return parse_fit(data);
  // XML: decide by the root element, whatever the extension says.
  const size_t first = data.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  if (first != std::string::npos && data[first] == '<') {
    // The start of the text is searched, not just its first tag, because an XML declaration or
    // comments may come before the root. XML of another kind, such as KML, normally matches
    // neither name and goes on to the extension.
    const std::string head = data.substr(0, 4096);
    if (head.find("<gpx") != std::string::npos) return parse_gpx_in_place(data);
    if (head.find("TrainingCenterDatabase") != std::string::npos) return parse_tcx_in_place(data);
  }
  std::string extension = std::filesystem::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  const auto format = gpsbabel_format_of(extension);
  if (!format) {
    throw TrackError(fmt::format("{} is not a track Zelko reads (GPX, TCX, FIT, or through gpsbabel: KML, NMEA, "
                                 "CSV, IGC and others)",
                                 file_name_of(path)));
  }
  // gpsbabel opens the path itself instead of taking the bytes read above, so the size is checked
  // again just before.
  check_track_size(path);
  RunResult run;
  try {
    RunOptions options;
    options.timeout = std::chrono::seconds(60);
    // The result comes back on standard output as GPX 1.1. The Garmin extensions option carries
    // heart rate, cadence and similar values in the blocks that read_extensions looks through.
    run = run_process({gpsbabel, "-t", "-i", *format, "-f", path, "-o", "gpx,gpxver=1.1,garminextensions", "-F", "-"}, options);
  } catch (const ProcessStartError&) {
    throw TrackError(fmt::format("Reading a {} track needs gpsbabel; install it (Debian: apt install gpsbabel) "
                                 "or convert the track to GPX",
                                 to_upper_ascii(extension)));
  }
  if (!run.ok()) {
    throw TrackError(fmt::format("gpsbabel could not read {}: {}", file_name_of(path), run.err_tail(300)));
  }
  // A compact input can grow a good deal when written out as GPX, so the limit applies to the
  // converted text as well.
  if (run.out.size() > kMaxTrackBytes) {
    throw TrackTooLarge(fmt::format("The track {} is too large once converted", file_name_of(path)));
  }
  return parse_gpx_in_place(run.out);
}

namespace {

// Parsed tracks by file version, newest use last; bounded by their points.
struct TrackCache {
  static constexpr size_t kMaxPoints = 200000;  // about 27 MB
  // Guards both `entries` and `points`.
  std::mutex mu;
  std::list<std::pair<std::string, std::shared_ptr<const Track>>> entries;  // most recent first
  // Total over the tracks held in `entries`; each insertion and removal must adjust it, or the
  // bound stops working.
  size_t points = 0;
};

TrackCache& track_cache() {
  static TrackCache cache;
  return cache;
}

}  // namespace

std::shared_ptr<const Track> read_track_cached(const std::string& path) {
  std::error_code size_ec;
  std::error_code time_ec;
  const auto bytes = std::filesystem::file_size(path, size_ec);
  const auto written = std::filesystem::last_write_time(path, time_ec);
  // Without a size and a time there is no key, so the track is read directly and any error comes
  // from read_track.
  if (size_ec || time_ec) return std::make_shared<const Track>(read_track(path));
  // Size and write time are part of the key, so a rewritten file misses and is parsed again. Its
  // former entry stays until it is pushed out.
  const std::string key = fmt::format("{}\n{}\n{}", path, bytes, written.time_since_epoch().count());
  TrackCache& cache = track_cache();
  {
    std::lock_guard lock(cache.mu);
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
      if (it->first != key) continue;
      // Moves the entry to the front without copying it, which keeps the list in order of last
      // use.
      cache.entries.splice(cache.entries.begin(), cache.entries, it);
      return cache.entries.front().second;
    }
  }
  // Parsed without holding the lock, so a long read does not block callers whose tracks are
  // cached. Two threads may thus parse the same file at once.
  auto track = std::make_shared<const Track>(read_track(path));
  const size_t size = track->points.size();
  // A track larger than the whole cache would push out everything, itself included, so it is
  // returned without being stored.
  if (size > TrackCache::kMaxPoints) return track;
  std::lock_guard lock(cache.mu);
  // Another thread may have stored the same key during the parse. That entry is replaced and its
  // points subtracted, so the track is not counted twice.
  std::erase_if(cache.entries, [&](const auto& e) {
    if (e.first != key) return false;
    cache.points -= e.second->points.size();
    return true;
  });
  cache.entries.emplace_front(key, track);
  cache.points += size;
  // Drops the least recently used tracks. With 150000 points held, a new track of 80000 makes
  // 230000, so the old one goes and 80000 remain. The new track fits by itself, so the loop ends
  // before reaching it.
  while (cache.points > TrackCache::kMaxPoints && !cache.entries.empty()) {
    cache.points -= cache.entries.back().second->points.size();
    cache.entries.pop_back();
  }
  return track;
}

// Tracks already handed out stay valid, because their holders share ownership.
void forget_cached_tracks() {
  TrackCache& cache = track_cache();
  std::lock_guard lock(cache.mu);
  cache.entries.clear();
  cache.points = 0;
}

}  // namespace zelko
