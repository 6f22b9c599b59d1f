// The rider's own audio file into the music library: converted to MP3
// (stereo, 44.1 kHz) under a new "local-" track id, with a beat grid found
// on this computer (music/beat_helper.hpp) and a side file like a
// downloaded track's.
#pragma once

#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "core/status_error.hpp"
#include "media/ffmpeg_tools.hpp"

namespace zelko {

// An import refused or failed, with the HTTP status a route answers it with.
class MusicImportError : public StatusError {
 public:
  using StatusError::StatusError;
};

// Imports `source`; an empty `prompt` becomes the file's name without
// extension. Returns the new track's listing entry. Throws
// MusicImportError: 400 for a path that is not a file here, 422 for a file
// without usable audio, 507 for a full disk, 500 for the rest. A track
// whose beat grid could not be found is still imported, its entry's
// "warning" saying why.
Json import_music_track(const FfmpegTools& tools, const std::filesystem::path& music_dir, const std::string& source,
                        const std::string& prompt, const Json& style_tags);

}  // namespace zelko
