// The stored sessions as the session routes see them: listing, loading with
// repairs (file status, missing thumbnails, filler ranges of older
// sessions), deleting and saving a story. Every rewrite follows the session
// files' read-modify-write discipline. Safe to call from several threads.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/folders.hpp"
#include "core/json.hpp"
#include "reframe/crop_path.hpp"
#include "media/ffmpeg_tools.hpp"

namespace zelko {

// Session summaries (id, label, sport, created, clip_count), newest file
// name first. A file is read again only when its modification time or size
// changed since the last listing, and then only its head when the summary
// keys are all there (as in every session written here); files that cannot
// be read or parsed that far are left out.
class SessionLister {
 public:
  Json list(const std::filesystem::path& sessions_dir);

 private:
  struct Entry {
    long long mtime = 0;  // nanoseconds since the epoch
    std::uintmax_t size = 0;
    std::optional<Json> summary;  // nothing: not valid JSON
  };
  std::mutex mu_;
  std::map<std::string, Entry> cache_;
};

// The summary of one session document read from `file_name`.
Json session_summary(const Json& doc, const std::string& file_name);

// The reachability of a session's source clips.
Json compute_file_status(const Json& results);

// The session with `file_status`, thumbnails repaired and filler ranges
// added where missing (written back when anything changed); nothing when
// there is no such session. Throws when the file is not valid JSON.
std::optional<Json> load_session(const FfmpegTools& tools, const Folders& folders, const std::string& session_id);

// False when there is no such session. The session's folder, exports, reels
// and index entry stay.
bool delete_session(const Folders& folders, const std::string& session_id);

// Replaces the session's story. False when there is no such session; throws
// when the file is not valid JSON.
bool save_story(const Folders& folders, const std::string& session_id, const Json& story);

// The rider picks the angle a moment filmed by several cameras is shown
// from (see analysis/angles.hpp). Nothing when there is no such session;
// StatusError 404 when the moment or the angle is not there.
struct AngleChoice {
  std::string video_path;  // the moment's clip now
  std::string list = "highlights";
  std::string timecode;
  std::string angle_path;  // the clip that shows it from now on
  std::optional<std::string> end_timecode;  // tells apart moments that start together
};
// Answers {"results"} as they are now, and "story" when a stored story's
// beats over the moment moved to the new angle with it.
std::optional<Json> choose_session_angle(const Folders& folders, const std::string& session_id,
                                         const AngleChoice& choice);

// The rider's crop of a moment for narrow outputs (reels, 9:16 exports),
// kept on the moment as "crop"; none removes it (the crop follows the
// action again). The session's results after the change; nothing when
// there is no such session; StatusError 404 when the moment is not there.
// The moment is found as choose_session_angle finds it (find_moment).
std::optional<Json> set_moment_crop(const Folders& folders, const std::string& session_id, const std::string& video_path,
                                    const std::string& list, const std::string& timecode,
                                    const std::optional<CropChoice>& crop,
                                    const std::optional<std::string>& end_timecode = std::nullopt);

// The rider's slow motion of a moment: where it peaks (clip seconds within
// the moment, kept as "peak" with "peak_from": "rider"; StatusError 422
// outside it) and whether it is slowed ("slow_motion": false; true removes
// the key, as slowing is the default). Found and answered as
// set_moment_crop does.
struct SlowMotionChoice {
  std::optional<double> peak;
  std::optional<bool> slow_motion;
};
std::optional<Json> set_moment_slow_motion(const Folders& folders, const std::string& session_id,
                                           const std::string& video_path, const std::string& list,
                                           const std::string& timecode, const SlowMotionChoice& choice,
                                           const std::optional<std::string>& end_timecode = std::nullopt);

}  // namespace zelko
