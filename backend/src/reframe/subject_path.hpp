// Following the action for a narrow output: where the subject is in each
// sampled frame of a moment, and a smooth crop path that follows it.
//
// Frames are decoded small (256 px wide, grey, 6 a second; B-frames are
// skipped), from the camera's low-resolution copy when there is one
// (GoPro's LRV). Between two frames (the later matched to the earlier's
// brightness: a flicker is not motion), dense optical flow (Farnebäck)
// gives every pixel's motion; the camera's own motion is the median of it,
// and what moves against the camera (more than three times the typical
// leftover and half a pixel) is action. A pan too fast for the flow (or
// stripes that fool it) is taken out first: the frames are laid over each
// other by the shift that matches them best as a whole (phase
// correlation) and the flow looks at what is left. Of the moving regions,
// the subject is the one followed longest that goes places over the
// background and keeps its way (a swaying thing of the scenery does
// neither); without one, the centre of all motion counts when it is
// compact (most of it within a crop's width). Faces (Haar cascade from
// opencv-data, once a second) and people (HOG, every other second) count
// more. A centre far from both of its neighbours' is a flicker, not a
// subject. A moment where under 30 % of the frames have a subject is
// first-person footage: the crop stays at the centre. Where the camera
// itself recorded a face held to it (GoPro FACE boxes,
// telemetry/camera_scenes.hpp), that face is the subject while it is held:
// the rider talking to the lens stays in the crop.
//
// The path: the targets (a subject unseen for a while is where its path
// between the places it was seen takes it, and carried on for a second
// from where it was last seen) smoothed without lag (a centred
// Gaussian, 0.4 s), then followed by a virtual camera that looks 0.3 s
// ahead, holds still while the target is within a quarter of the crop's
// width of its centre, and moves with bounded speed (0.45 of the picture's
// width a second) and acceleration (1.2 a second squared): no jitter, no
// whip pans. The centre stays where the crop fits in the picture.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "media/ffmpeg_tools.hpp"
#include "reframe/crop_path.hpp"
#include "telemetry/camera_scenes.hpp"

namespace zelko {

inline constexpr double kCropSampleRate = 6;      // analysed frames a second
// Paths kept in the cache are found again when the way they are found changes.
inline constexpr int kCropPathVersion = 6;
inline constexpr double kCropMaxSpeed = 0.45;     // widths a second
inline constexpr double kCropMaxAccel = 1.2;      // widths a second squared
inline constexpr double kCropHoldShare = 0.25;    // of the crop's width
inline constexpr double kSubjectFrameShare = 0.3; // below: no subject

// Where the action is in one sampled frame: its centre (share of the
// width) and how sure (0..1); no centre when nothing stands out.
struct ActionSample {
  double t = 0;
  std::optional<double> x;
  double weight = 0;
};

// The crop path for samples of a moment `duration` seconds long, with a
// crop `width_share` of the picture wide. Mode "centre" when under 30 % of
// the samples have a steady subject.
CropPath follow_action(const std::vector<ActionSample>& samples, double duration, double width_share);

// Samples (times from `start` seconds into the clip) that fall inside a
// face held to the camera get the face's centre, sure.
void with_camera_faces(std::vector<ActionSample>& samples, const std::vector<FaceHold>& faces, double start);

// Grey frames of a stretch of a clip: width x height bytes each.
struct GreyFrames {
  int width = 0;
  int height = 0;
  double rate = kCropSampleRate;
  std::vector<std::vector<unsigned char>> frames;
};

// `seconds` of `path` (or its low-resolution copy) from `start`, decoded
// small. Empty on failure.
GreyFrames decode_grey_frames(const FfmpegTools& tools, const std::string& path, double start, double seconds);

// Where the action is in each frame (the first has none).
std::vector<ActionSample> find_action(const GreyFrames& frames, double width_share);

// The whole analysis of a stretch of a clip; logged with how the path was
// found.
CropPath analyse_crop_path(const FfmpegTools& tools, const std::string& path, double start, double end,
                           double width_share);

}  // namespace zelko
