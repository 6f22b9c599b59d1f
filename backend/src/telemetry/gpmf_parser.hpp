// GoPro telemetry (GPMF, codec tag "gpmd"): the metadata track is copied out
// of a clip with FFmpeg and scanned for GPS and accelerometer items. One
// record per GPS sample, in track order (ascending time):
//   speed record: time s, speed mph, altitude ft, g-force
//   full record:  time s, speed mph, altitude ft, latitude, longitude, g-force
// GPS is read from GPS9 items (HERO11 on) and, for the HERO5-HERO10 cameras
// that only write GPS5, from GPS5 items; a track with GPS9 is read from GPS9
// alone. A clip without telemetry, without a fix, or that cannot be read
// gives an empty series, never an error; only a malformed track (a zero
// scale, a sample size that is not whole words) raises std::runtime_error.
// Stateless and safe to run in parallel.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelko {

// One telemetry sample: seconds into the clip, speed in mph, altitude in
// feet, and the acceleration in g (1 when the clip has no accelerometer).
struct SpeedRecord {
  double time = 0;
  double mph = 0;
  double feet = 0;
  double g = 1;
  // From a rider's track, where it has them.
  std::optional<double> bpm = std::nullopt;
  std::optional<double> watts = std::nullopt;
  std::optional<double> rpm = std::nullopt;
  bool operator==(const SpeedRecord&) const = default;
};

// A sample with its position (degrees). Samples taken from a rider's track
// (a watch or bike computer) may also carry heart rate, power and cadence.
struct FullRecord {
  double time = 0;
  double mph = 0;
  double feet = 0;
  double lat = 0;
  double lon = 0;
  double g = 1;
  std::optional<double> bpm = std::nullopt;
  std::optional<double> watts = std::nullopt;
  std::optional<double> rpm = std::nullopt;
  bool operator==(const FullRecord&) const = default;
};

inline constexpr double kMpsToMph = 2.23694;
inline constexpr double kMetresToFeet = 3.28084;
inline constexpr double kStandardGravity = 9.80665;

// The FFmpeg that telemetry extraction runs when its caller names none:
// the first "ffmpeg" on PATH, else the Homebrew and /usr/local ones, else
// the bare name. Looked up anew every time.
std::string gpmf_ffmpeg();

// A clip's telemetry: its GPMF, else its SRT sidecar (see
// sidecar_telemetry: TrackTooLarge for one past a track's limits).
std::vector<SpeedRecord> extract_speed_data(const std::string& video_path,
                                            const std::optional<std::string>& ffmpeg_bin = std::nullopt);
std::vector<FullRecord> extract_full_telemetry(const std::string& video_path,
                                               const std::optional<std::string>& ffmpeg_bin = std::nullopt);

// The stream numbers of the data streams in FFmpeg's log of input #0,
// those tagged "gpmd" first, then the others in order.
std::vector<int> listed_data_streams(std::string_view log);

// The largest raw track read from a clip: far more than the track of the
// longest recording, far less than a picture stream.
inline constexpr std::size_t kMaxGpmfTrackBytes = 256u << 20;

// The raw metadata track of a clip (tried as stream 0:3, where GoPro's
// cameras write it, then each data stream FFmpeg lists, GoPro's "gpmd"
// first), or nothing. It comes through a pipe: no file is written. A clip
// version FFmpeg found without any data stream is not asked about again.
std::optional<std::string> extract_gpmf_track(const std::string& video_path, const std::string& ffmpeg_bin);

// Removes from `temp_dir` the track files that earlier versions copied
// into the shared temporary folder and a crash left there (this user's own,
// by their exact names). Returns how many went. Never throws.
int remove_old_gpmf_scratch(const std::filesystem::path& temp_dir);

// The records of a raw track.
std::vector<FullRecord> parse_gpmf_full(std::string_view track);
std::vector<SpeedRecord> parse_gpmf_speed(std::string_view track);

// The record nearest `time_sec` (the later on a tie); null for an empty
// series.
const SpeedRecord* nearest_record(const std::vector<SpeedRecord>& series, double time_sec);


}  // namespace zelko
