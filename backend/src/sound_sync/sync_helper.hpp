// Lining up cameras in a program of its own. `zelko-sync-sound` decodes the
// clips' sound (FFmpeg), cross-correlates it (FFTW, in the sound-sync
// plugin) and prints what it found, so that a correlation that crashes or
// hangs costs the ride its lining up and nothing else, and the decoded
// sound's memory goes back when it exits.
//
//   zelko-sync-sound FFMPEG CLIPS_JSON MEDIA...
//
// CLIPS_JSON is [{"recorded_at" (seconds since the epoch, or null),
// "duration", "has_audio"}, ...], one per MEDIA (the file whose sound is
// decoded); the helper prints {"sync": the record of line_up_by_sound with
// the clips named "0", "1", ... in MEDIA's order, or null} and exits 0. A
// missing plugin exits 3 with its sentence on standard error; anything else
// exits 1 with the reason.
#pragma once

#include <functional>
#include <vector>

#include "core/json.hpp"
#include "media/ffmpeg_tools.hpp"
#include "sound_sync/audio_sync.hpp"

namespace zelko {

// line_up_by_sound, by the helper program: the session's "sync" record, or
// null when nothing is synced or `stop` turned true. Throws PluginMissing
// (the helper or its plugin missing) or HelperFailed.
Json sync_clips_by_sound(const FfmpegTools& tools, const std::vector<SyncInput>& clips,
                         const std::function<bool()>& stop = nullptr);

// The helper program's whole work (its main).
int run_sync_helper(int argc, char** argv);

}  // namespace zelko
