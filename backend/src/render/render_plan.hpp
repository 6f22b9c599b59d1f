// The pure decisions of a render: the frame rate and canvas of the output,
// the segment windows, whether segments may be stream-copied, the output's
// file name, and the FFmpeg arguments of every step.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/ride_timeline.hpp"
#include "core/units.hpp"
#include "reframe/crop_path.hpp"
#include "media/colour.hpp"
#include "media/ffmpeg_tools.hpp"
#include "media/slow_motion.hpp"
#include "render/music_mix.hpp"

namespace zelko {

// Another camera's view of a moment: its clip, and where the moment's
// seconds are on it (its time minus the moment's own).
struct RenderAngle {
  std::string video_path;
  double offset = 0;
  bool upside_down = false;
};

// Angles as requests and stories carry them ([{video_path, offset,
// upside_down}, ...]); entries without a path are left out.
std::vector<RenderAngle> render_angles(const Json& angles);

// One moment of a render request.
struct RenderMoment {
  std::string video_path;
  std::string timecode;
  std::string end_timecode;
  double padding = 2.0;
  double pre_roll = 2.0;
  bool upside_down = false;
  bool overlay_speed = false;
  bool overlay_altitude = false;
  bool overlay_gforce = false;
  // Lines of the rider's track (shown where the track has the value).
  bool overlay_heart_rate = false;
  bool overlay_power = false;
  bool overlay_cadence = false;
  // The rider's units for the speed and altitude lines.
  Units overlay_units = Units::kImperial;
  Json speech_windows;  // null or [[start, end], ...]
  std::vector<RenderAngle> angles;
  // The rider chose the camera it is shown from (no other view is fitted
  // to the output's shape).
  bool angle_chosen = false;
  // The rider's crop for a narrow output (none: follow the action).
  std::optional<CropChoice> crop;
  // The ids of the stored moments the piece shows (the first decides its
  // crop, cameras and slow motion).
  std::vector<std::string> moment_ids;
  // Older requests named them by the timecodes of the clip's highlights.
  std::vector<std::string> legacy_shows;
  // Where the action peaks (seconds of the clip; none: the middle of the
  // moment), and whether the rider lets it be slowed there.
  std::optional<double> peak;
  bool slow_motion = true;
  // The second half of a moment cut to another angle: its start follows
  // the previous segment's end wherever beat sync moves that.
  bool continues_previous = false;

  bool any_overlay() const {
    return overlay_speed || overlay_altitude || overlay_gforce || overlay_heart_rate || overlay_power ||
           overlay_cadence;
  }
  // From a request record (fields as the render route's model fills them).
  static RenderMoment from_json(const Json& j);
};

// Where a clip lies on a rider's track: the track file and the clip's start
// on the track's clock (its recorded time plus the track's offset).
struct ClipOnTrack {
  std::string video_path;
  std::string track_path;
  double start = 0;
  double duration = 0;
};

// Every clip of a stored session that one of its aligned tracks covers.
std::vector<ClipOnTrack> clips_on_tracks(const Json& session);

struct RenderRequest {
  std::vector<RenderMoment> moments;
  std::vector<ClipOnTrack> tracks;  // from the session, for overlays
  std::string resolution = "720p";
  std::string quality = "medium";
  std::string title_text;
  bool watermark = false;
  std::optional<std::string> session_id;
  std::string aspect_ratio = "source";
  std::optional<std::string> music_track;
  double mix_ratio = kDefaultMixRatio;
  std::string beat_sync = "off";
  std::string dynamic_range = "sdr";  // "hdr": HEVC 10-bit when the footage is HDR
  bool switch_angles = false;          // long moments cut to another camera halfway
  // Slow motion at each moment's peak (footage of at least twice the
  // export's rate, which then runs at 30, 25 or 24 frames a second).
  bool slow_motion = false;
  // Each frame of a clip with the camera's gravity (GRAV) turned level
  // against the camera's roll (render/level_horizon).
  bool level_horizon = true;
  RideTimeline ride;                   // the session's synced clips, for telemetry
  std::vector<std::string> left_out;   // said as warnings when the render starts
};

// The rider's sentence for moments left out because their clip is out of
// reach ("GX010102.MP4 could not be found, so its 2 moments were left out."),
// one per clip in first-seen order, for `paths` (one per moment left out).
std::vector<std::string> left_out_sentences(const std::vector<std::string>& paths);

// The rider's sentence when none of the moments' clips can be found
// (`paths`: theirs, in order): "File not found: <the first>", for a reel
// "No reachable clips for this reel".
std::string nothing_reachable_sentence(const std::vector<std::string>& paths, bool reel);

// Moments filmed by more than one camera, when they run at least this long
// (lead-in and padding included), switch to their first angle halfway.
inline constexpr double kAngleSwitchMinSec = 8;

// The moments with each long one that has an angle cut in two: the lead's
// view from the start of its window to the middle, then the angle's to the
// end (continuing the same ride seconds). Other moments are unchanged.
std::vector<RenderMoment> with_angle_cuts(const std::vector<RenderMoment>& moments);

inline constexpr double kCardSeconds = 4.0;
inline constexpr const char* kTrackTimescale = "30000";
// Reels are encoded once, at the bitrate of a finished reel.
inline constexpr const char* kReelBitrate = "10M";
inline constexpr int kVerticalWidth = 1080;
inline constexpr int kVerticalHeight = 1920;
inline constexpr int kConcatTimeoutSec = 300;
inline constexpr int kRenderFolderMaxAgeSec = 3600;

using FrameRate = Rate;

// The most common rate (ties: the higher rate, then the first met); "30/1"
// for none.
std::string pick_target_fps(const std::vector<FrameRate>& rates);

// A rate as pick_target_fps writes it ("30000/1001", "25"); 30/1 for text
// that is not one.
FrameRate parse_frame_rate(const std::string& text);

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
  auto operator<=>(const Size&) const = default;
};

// The most common display size (ties: the larger area, then the first
// met); 1920x1080 for none.
Size base_size(const std::vector<Size>& sizes);

// Which way a picture stands (a square one, or one of no known size, neither).
enum class Orientation { kNeither, kLandscape, kPortrait };
Orientation orientation_of(const Size& shown);

// The picture's size as shown (rotation applied), when its clip can be probed.
using ShownSize = std::function<std::optional<Size>(const std::string& video_path)>;

// Each moment filmed by several cameras whose camera the rider did not
// choose is shown from the first of its views (its own clip, then its
// angles in order) whose picture stands as the output does, when one does
// (its window, speech and peak moved onto that clip, a crop of the other
// picture dropped); its other views stay its angles, those that stand so
// first (a switch halfway goes to one of them). A "9:16" output stands as
// a portrait, "16:9" as a landscape; one as filmed as the most common
// picture (base_size) of the moments whose camera is settled (filmed by
// one, or chosen by the rider) stands, as a landscape when there are none.
// Returns how many moments are now shown from another clip.
size_t show_fitting_views(std::vector<RenderMoment>& moments, const std::string& aspect_ratio, const ShownSize& size_of);

// The canvas: 1080x1920 for "9:16"; for "1080p"/"720p" that height with
// the base's aspect (even width); else the base size made even.
Size render_canvas(const Size& base, const std::string& resolution, const std::string& aspect_ratio);

// A draft of a canvas: each side divided by `divisor` (1 or less leaves it
// as it is), kept even and at least 2. Drafts trade picture size for speed
// (the test suites, a quick look at a cut).
Size draft_canvas(const Size& canvas, int divisor);

// The video bitrate of a quality and resolution ("30M" outside the map):
// the cap of the export's constant-quality encode.
std::string render_bitrate(const std::string& quality, const std::string& resolution);

// The constant quality (x264/x265 CRF) of a quality: "high" 19, "medium" 22,
// "low" 25 (medium for anything else).
int render_crf(const std::string& quality);

// A title as a file name without extension: path and reserved characters
// and control characters become spaces, white space collapses, leading dots
// go; empty (or only dots) gives `fallback`; at most 100 characters and
// 200 bytes, cut between characters.
std::string sanitize_filename(const std::string& title, const std::string& fallback = "export");

// A moment's window in its source, after pre-roll and padding, ended at
// the clip's end when its length is known.
struct SegmentWindow {
  double start = 0;
  double end = 0;
  double duration() const { return end - start; }
};
SegmentWindow segment_window(const RenderMoment& m, std::optional<double> clip_duration);

// The video filter chain of a re-encoded segment; `colour` goes after the
// scaling (see source_colour_filters). A vertical canvas is cropped at
// `crop_x` (a crop filter x expression; empty: the centre).
std::string segment_video_chain(const Size& canvas, bool vertical, bool upside_down, bool fade_in,
                                std::optional<double> fade_out_duration, const std::string& colour = "",
                                const std::string& crop_x = "");

// The encode options every re-encoded piece shares (rate, timescale, video
// encoder, audio AAC 192k 48 kHz stereo): H.264 8-bit at the constant
// quality `crf` capped at the bitrate, or for an HDR export libx265 Main 10
// at the bitrate with the target's colour tagged.
std::vector<std::string> shared_output_args(const FfmpegTools& tools, const std::string& rate,
                                            const std::string& bitrate,
                                            const std::optional<Colour>& hdr = std::nullopt, int crf = 22);

// The line of a concat list for a file (quotes escaped).
std::string concat_line(const std::filesystem::path& file);

}  // namespace zelko
