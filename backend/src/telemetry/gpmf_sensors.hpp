// The camera's own sensors in a GoPro clip's metadata track, beside the GPS
// that gpmf_parser reads: orientation, gravity, rotation rate, exposure and
// what the picture looks like. The payloads are read straight from the
// MP4's `gpmd` track, each with the time and length the file's sample table
// gives it, and every sample is timed as GoPro's own parser times it: its
// payload's start plus its index times the payload's length over the
// payload's sample count.
//
//   key   values (scaled by SCAL; turned by MTRX          unit / range
//         into the camera's axes where the stream has one, as GoPro's
//         parser does; else in file order)
//   GRAV  x, y, z: unit vector of gravity                 picture frame (below)
//   CORI  w, x, y, z: camera orientation since the start  quaternion
//   IORI  w, x, y, z: picture orientation to the body     quaternion
//   GYRO  three axes                                      rad/s (SIUN)
//   ACCL  three axes                                      m/s² (SIUN)
//   ISOE  sensor ISO
//   SHUT  exposure time                                   s
//   YAVG  mean luma of the picture                        0 (black) - 255
//   UNIF  uniformity of the picture                       0 - 1 (one colour)
//   SCEN  scene classes with their probabilities          FourCC + 0-1
//   FACE  face boxes (several per sample)                 x, y, w, h of the picture, 0-1
//
// The picture frame: x to the right of the picture, y down, z along the
// lens into the scene. A camera held level and facing forward has gravity
// near (0, 1, 0); one pointing at the ground near (0, 0, 1).
//
// Damaged data never raises: an item that does not fit its container ends
// the reading of that container, an item whose layout or scale makes no
// sense is skipped, and non-finite values are dropped. Stateless and safe
// to run in parallel.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelko {

// One payload of the metadata track and its place on the clip's time.
struct GpmfPayload {
  std::string bytes;
  double start = 0;     // seconds
  double duration = 0;  // seconds
};

// Limits on what is read from one clip.
inline constexpr std::size_t kMaxGpmfPayloads = 1u << 20;
inline constexpr std::size_t kMaxGpmfPayloadBytes = 16u << 20;

// The payloads of the clip's `gpmd` track in time order; empty for a file
// that is not an MP4/MOV with such a track (or cannot be read). A file cut
// short keeps the payloads before the cut. At most `max_payloads`, the first.
std::vector<GpmfPayload> read_gpmf_payloads(const std::string& video_path, size_t max_payloads = kMaxGpmfPayloads);

struct SensorSample {
  double time = 0;
  std::vector<double> values;
};

struct SensorStream {
  std::string units;  // SIUN, else UNIT, as the camera wrote it
  std::vector<SensorSample> samples;
};

struct SceneSample {
  double time = 0;
  std::vector<std::pair<std::string, double>> classes;  // "SNOW", "URBA", "INDO", "WATR", "VEGE", "BEAC"
};

struct FaceBox {
  int id = 0;
  double x = 0, y = 0, w = 0, h = 0;
  std::optional<double> confidence;  // 0-1 where the camera gives it
  std::optional<double> smile;       // 0-1 where the camera gives it
};

struct FaceSample {
  double time = 0;
  std::vector<FaceBox> faces;  // none: no face at that time
};

struct CameraSensors {
  // GRAV, CORI, IORI, GYRO, ACCL, ISOE, SHUT, YAVG, UNIF, where written.
  std::map<std::string, SensorStream, std::less<>> streams;
  std::vector<SceneSample> scenes;
  std::vector<FaceSample> faces;
  // How the accelerometer's values lie on the camera's axes (ORIN, or ORIO
  // once MTRX has turned them: a letter per value, X/Y/Z, lower case for
  // the negative axis).
  std::string accelerometer_axes = "ZXY";
  // Gravity in the picture frame at the start of the recording, from the
  // accelerometer turned back by CORI: what CORI's rotations start from.
  std::optional<std::array<double, 3>> start_gravity;

  const SensorStream* stream(std::string_view key) const;
  bool empty() const { return streams.empty() && scenes.empty() && faces.empty(); }
};

// The sensors in a track's payloads.
CameraSensors parse_camera_sensors(const std::vector<GpmfPayload>& payloads);

// The sensors of a clip (empty when it has none or cannot be read).
CameraSensors read_camera_sensors(const std::string& video_path);

// Whether the camera wrote its gravity (GRAV) into the clip: its first
// payloads are read, no more.
bool has_camera_gravity(const std::string& video_path);

// The sample of a stream nearest `time`, when one lies within `reach`
// seconds of it (the later on a tie).
const SensorSample* nearest_sample(const SensorStream* stream, double time, double reach);

// The camera's gravity direction at a time, and what it was taken from:
// GRAV where the camera wrote it (its own fused estimate, the truth), else
// CORI turned from the start's gravity, else the accelerometer averaged
// over a second. Nothing when no source covers the time (a sample within
// kGravityReachSec).
enum class GravitySource { kGrav, kCori, kAccl };
struct CameraGravity {
  std::array<double, 3> down{};  // unit vector, picture frame
  GravitySource source = GravitySource::kGrav;
};
inline constexpr double kGravityReachSec = 1.0;
inline constexpr double kAccelerometerWindowSec = 1.0;

std::optional<CameraGravity> camera_gravity_at(const CameraSensors& sensors, double time);
const char* gravity_source_name(GravitySource source);

// An accelerometer sample in the picture frame, by the ORIN letters.
std::array<double, 3> accelerometer_in_picture(const std::vector<double>& values, std::string_view axes);

}  // namespace zelko
