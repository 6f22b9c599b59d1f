// The local music library: one MP3 per track in the music folder, named by
// the track id, with a JSON side file of the same name holding what is
// known of it (prompt, style tags, length, and the beat grid that beat sync
// uses). Tracks arrive from the account service or from the rider's own
// files; renders read them without network access.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/status_error.hpp"

namespace zelko {

// A track id names two files in the music folder and nothing else: letters,
// digits, "-", "_" and "." (not first), at most 128 characters.
bool is_valid_track_id(std::string_view id);

// A track id as the listing gives it (the file name without ".mp3" of any
// MP3 directly in the music folder, a rider's "My Song" too): it names a
// file inside that folder once ".mp3" is added and nothing else (no path
// separator, not hidden, no control characters, at most 250 bytes).
bool is_listed_track_id(std::string_view id);

// The listing entries of every "*.mp3" directly in the folder, newest
// first. A side file that cannot be read or is not JSON counts as empty.
Json list_music_library(const std::filesystem::path& music_dir);

// The side file of a track or of any music path: the path with ".json".
std::filesystem::path side_file_of(const std::filesystem::path& track);

// What a download or an import knows of a track.
struct TrackInfo {
  std::string track_id;
  std::string prompt;
  Json style_tags = Json::array();
  std::optional<double> duration_seconds;
  std::vector<double> beats;
  std::optional<double> tempo_bpm;
  std::optional<double> tempo_confidence;
};

// Writes the side file (two-space indent, replacing an earlier one).
void write_side_file(const std::filesystem::path& music_dir, const TrackInfo& info);

// Removes the track's MP3 and side file. False when there was no MP3 (a
// lone side file is still removed). REQUIRES: is_listed_track_id(id).
bool delete_track(const std::filesystem::path& music_dir, const std::string& track_id);

// The file a stream request names, when it lies inside the music folder
// once links are followed; nothing otherwise.
std::optional<std::filesystem::path> music_path_inside(const std::filesystem::path& music_dir,
                                                       const std::string& path);

// Download failures, as the route answers them.
class MusicDownloadError : public StatusError {
 public:
  using StatusError::StatusError;
};

inline constexpr int kMusicDownloadTimeoutSec = 120;

// Fetches a track from the account service at `base_url` with the user's
// token into the library: the body goes to a temporary file, which takes the
// track's name only once complete; then the side file is written. Returns
// the MP3's path. Throws MusicDownloadError (the service's status with
// "Worker returned <status>", or 502 "Download failed: ..."); a failed
// download leaves any earlier copy as it was.
std::filesystem::path download_track(const std::filesystem::path& music_dir, const std::string& base_url,
                                     const std::string& auth_token, const TrackInfo& info);

// Moves *.mp3 and *.json entries (any case) of the older music folder into
// `music_dir` unless an entry of that name is already there, logs
// "Migrated N music files from OLD to NEW" when any moved, and removes the
// older folder when it is left empty. Returns the number moved.
int migrate_old_music_folder(const std::filesystem::path& old_dir,
                             const std::filesystem::path& music_dir);

}  // namespace zelko
