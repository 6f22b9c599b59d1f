// A ride's track as a watch, bike computer or phone app recorded it: points
// in wall-clock time with position, altitude, speed and, where the device
// had the sensors, heart rate, cadence, power and temperature.
//
// Readers: GPX 1.0/1.1 (with the Garmin track-point extensions and a plain
// <power> element), TCX, and FIT activity files (see fit_decoder.hpp). Any
// other format goes through gpsbabel to GPX when it is installed. Points
// come out in ascending time; where a track carries no speed, speed is
// derived from the positions. Stateless and safe to run in parallel.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/utc_time.hpp"

namespace zelko {

struct TrackPoint {
  double time = 0;  // seconds since 1970-01-01 UTC
  std::optional<double> lat = std::nullopt;
  std::optional<double> lon = std::nullopt;
  std::optional<double> metres = std::nullopt;  // altitude
  std::optional<double> speed_mps = std::nullopt;
  std::optional<double> heart_rate = std::nullopt;  // beats per minute
  std::optional<double> cadence = std::nullopt;     // revolutions (or steps) per minute
  std::optional<double> power = std::nullopt;       // watts
  std::optional<double> temperature = std::nullopt; // degrees Celsius
  bool operator==(const TrackPoint&) const = default;
};

struct Track {
  std::string format;  // "gpx", "tcx", "fit", or "gpx" after a gpsbabel conversion
  std::vector<TrackPoint> points;
  // What a damaged or odd file cost, in the rider's words ("Cut short: the
  // recording stops at 1:42:10; 7,226 points read."); empty when nothing.
  std::string warning;

  double start() const { return points.empty() ? 0 : points.front().time; }
  double end() const { return points.empty() ? 0 : points.back().time; }
  bool has_heart_rate() const;
  bool has_power() const;
  bool has_cadence() const;
  bool has_position() const;
};

// A track that cannot be read: the message names the file's problem in words
// a rider understands.
class TrackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A track too large to read (the file, or the points it holds): refused
// before it can cost the service its memory.
class TrackTooLarge : public TrackError {
 public:
  using TrackError::TrackError;
};

// What a track may cost: the file's size (checked before it is read) and
// its points (about six days at one point a second).
inline constexpr std::uintmax_t kMaxTrackBytes = 200ull * 1024 * 1024;
inline constexpr std::size_t kMaxTrackPoints = 500000;

// Times a track point may carry: from 1990 to a year from now. Points
// outside (an unset clock, a decoding gone wrong) are left out.
inline constexpr double kEarliestTrackTime = 631152000;  // 1990-01-01 UTC
bool is_plausible_track_time(double seconds_since_epoch);

// Throws TrackTooLarge when the file at `path` is larger than
// kMaxTrackBytes (checked before anything reads it); a file that is not
// there passes (its reader says so).
void check_track_size(const std::string& path);
// The same for a file of `bytes` (its size as it was opened).
void check_track_bytes(const std::string& path, std::uintmax_t bytes);

// The warning of a track read only in part: "<what>: the recording stops at
// 1:42:10; 7,226 points read." (the time since the track's first point).
std::string partial_track_warning(const std::vector<TrackPoint>& points, const std::string& what);

// Throws TrackTooLarge once a reader has more than kMaxTrackPoints points.
void check_point_count(std::size_t points, const char* what);

Track parse_gpx(std::string_view xml);
Track parse_tcx(std::string_view xml);

// Reads the file by its content (FIT header, GPX or TCX root element). Other
// files are converted with `gpsbabel` (looked up on PATH unless named) from
// the format its extension names; without gpsbabel the error says to install
// it. Throws TrackError (TrackTooLarge past the limits above).
Track read_track(const std::string& path, const std::string& gpsbabel = "gpsbabel");

// read_track of a file version (path, size, modification time), parsed once
// per process while it stays among the recently read (the cache keeps a
// bounded number of points; larger tracks are read each time). Errors are
// not kept. Thread-safe.
std::shared_ptr<const Track> read_track_cached(const std::string& path);

// Drops every parsed track the cache holds (memory given back after heavy
// work).
void forget_cached_tracks();

// The gpsbabel input format for a file extension ("kml" -> "kml",
// "nmea"/"log" -> "nmea", ...), or nothing when gpsbabel has none we know.
std::optional<std::string> gpsbabel_format_of(const std::string& extension);

// Names ending in one of these (in any case) are track files to the scan.
inline constexpr const char* kTrackExtensions[] = {".gpx", ".tcx", ".fit"};

// Track files among dropped files and folders: GPX, TCX and FIT files (by
// extension; folders one level deep, hidden entries skipped) and, given by
// name, any file gpsbabel reads. Each is read: {path, name, format, start,
// end (seconds since the epoch), points, has_heart_rate, has_power,
// has_cadence}, or {path, name, error} when it cannot be. In name order.
Json scan_tracks(const std::vector<std::string>& paths, const std::string& gpsbabel = "gpsbabel");

// Fills missing speeds from the distance between neighbouring positions
// (over about two seconds, so that a one-second GPS jitter does not show as
// speed). Points must be in ascending time. Linear in the points.
void derive_missing_speeds(std::vector<TrackPoint>& points);

// Sorts by time and drops points with the same time as the one before.
void order_points(std::vector<TrackPoint>& points);

// The track as readers hand it out: implausible times left out, points
// ordered, missing speeds derived. Throws TrackError with `empty_message`
// when no timed point remains (saying so when times were left out).
void finish_track(Track& track, const char* empty_message);

}  // namespace zelko
