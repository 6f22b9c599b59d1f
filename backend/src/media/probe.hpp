// The media probe: what FFprobe says about one clip, as a VideoInfo record
// (width, height, disp_width, disp_height, fps_num, fps_den, duration,
// start_frames, rotation, has_audio, audio_rate, audio_channels, bit_depth,
// in that order; then color_primaries, color_transfer, color_matrix where the
// stream says, recorded_at, the container's creation time, where it has
// one, and keyframe_interval where the index could be read). width and height are the coded picture, what a decoder reads;
// disp_width and disp_height the picture as shown, turned by the display
// matrix (or an older file's "rotate" tag): the record is the one home of
// the displayed size, which everything that describes a clip's size uses.
// Stateless and safe to call from any thread; blocks on FFprobe.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "media/ffmpeg_tools.hpp"

namespace zelko {

// Names ending (case-sensitively) in one of these are videos to the scan
// and the video finder.
inline constexpr const char* kVideoExtensions[] = {".avi", ".mp4", ".m4v", ".MOV",
                                                   ".MP4", ".mkv", ".mov"};
bool has_video_extension(const std::filesystem::path& path);

// The longest a single FFprobe run may take: a clip on a stalled drive (or a
// FIFO) must not hold its caller for ever.
inline constexpr std::chrono::seconds PROBE_TIME_LIMIT{10};

// The VideoInfo record of a clip, or nothing when it cannot be probed (missing
// or unreadable file, no video stream, values missing that the record needs,
// no answer within PROBE_TIME_LIMIT).
// Problems with FFprobe's answer are reported on standard output.
// A file version (its path, size and modification time) is probed once per
// process: a scan, the analysis, previews and renders ask about the same
// clips again and again, and each FFprobe run costs a tenth of a second of
// start-up alone. Only answers are kept; a file that cannot be probed is
// asked again next time, and a file written since is probed anew. The same
// run also tells readable_length whether the clip's end was written.
std::optional<Json> get_video_info(const FfmpegTools& tools, const std::string& path);

// Keeps the answers of get_video_info and readable_length in `folder` as
// well (media/probe_cache.hpp), so that a later process asks FFprobe only
// about files it has not seen in that version. Empty: in memory only.
void keep_probes_in(const std::filesystem::path& folder);

// VideoInfo from FFprobe's JSON answer (the part of get_video_info after the
// run). Nothing when the answer lacks a video stream or required values.
std::optional<Json> video_info_from_probe(const Json& probe);

// The frame count of an embedded start timecode ("HH:MM:SS:FF", drop-frame
// with ";"), 0 when it is not four parts. Nothing when a part is not a number
// or the frame rate is unusable.
std::optional<long long> timecode_to_frames(const std::string& timecode, long long fps_num,
                                            long long fps_den);

// The number of video frames (packets) of the first video stream; 0 when
// there is none or the file cannot be read.
long long video_frame_count(const FfmpegTools& tools, const std::string& path);

// How much of a clip whose header promises `duration` seconds can be read:
// nothing when the whole of it is there; else the seconds up to the last
// video packet that lies wholly inside the file (a card pulled while the
// camera wrote, a copy that stopped). Reads the container's index only,
// once per file version as get_video_info does.
std::optional<double> readable_length(const FfmpegTools& tools, const std::string& path, double duration);

// Readers of a VideoInfo record (also one kept with a clip's result as its
// "video_info"); each tolerates missing and mistyped values.
struct DisplaySize {
  int width = 0;
  int height = 0;
};
// The picture's size as shown (the record's disp_width and disp_height);
// the coded size for older records without it; 0x0 for none.
DisplaySize displayed_size(const Json& info);
// When the clip began recording (UTC seconds), from its "recorded_at".
std::optional<double> recorded_time(const Json& info);

// How far apart the key frames of a clip's picture lie (seconds): the
// longest gap between key frames in its first kKeyFrameFirstLookSec when it
// is a second or less there, else in its first kKeyFrameLookSec; to a
// quarter of a second (a clip with one key frame there: the length looked
// at). Read from the index by seeking, which lands on the key frame before
// each point; nothing is decoded, only those key frames are read. Nothing
// when the index cannot be read.
inline constexpr double kKeyFrameFirstLookSec = 5.0;
inline constexpr double kKeyFrameLookSec = 20.0;
inline constexpr double kKeyFrameLookStepSec = 0.25;
std::optional<double> measure_keyframe_interval(const FfmpegTools& tools, const std::string& path, double duration,
                                                double start_time = 0.0);
// The key-frame interval a VideoInfo record keeps; when an older record has
// none, that of the clip's current probe.
std::optional<double> keyframe_interval(const FfmpegTools& tools, const std::string& path, const Json& info);

// Container duration in seconds; 0 when it cannot be read.
double get_quick_duration(const FfmpegTools& tools, const std::string& path);


}  // namespace zelko
