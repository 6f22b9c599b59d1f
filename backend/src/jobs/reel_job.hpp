// The reels of a stored session: where their files live (the finished reel
// and, under ".base", the same reel without music), the music setting kept
// with each in the session's "reels_config", the listing, a reel's render
// as a job, and a remix that swaps the music over the kept base.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/contained_file.hpp"
#include "core/json.hpp"
#include "core/status_error.hpp"
#include "jobs/job_registry.hpp"
#include "render/render_pipeline.hpp"
#include "store/session_index.hpp"

namespace zelko {

// A reel request refused, with the HTTP status a route answers it with.
class ReelError : public StatusError {
 public:
  using StatusError::StatusError;
};

struct ReelFiles {
  std::filesystem::path finished;
  std::filesystem::path base;
  std::filesystem::path session_folder;  // what both must stay inside to be read
};

// The files of one reel of a session. REQUIRES: a valid session id.
ReelFiles reel_files(SessionIndex& index, const Folders& folders, const std::string& session_id,
                     const std::string& template_id, const std::string& aspect);

struct ReelRequest {
  std::string session_id;
  std::string template_id;
  std::string aspect;
  std::optional<std::string> music_track;
  Json music_label;  // a text, or null for the track's file name
  double mix_ratio = kDefaultMixRatio;
  std::string beat_sync = "off";
  std::optional<bool> slow_motion;  // none: the template's default
};

// Throws ReelError(400) for an unknown template or aspect.
void check_reel_request(const ReelRequest& r);

// {"session_id", "reels": [{"template_id", "renders": {aspect: {"path",
// "size_mb", "mtime"}}, "config": {aspect: setting}}, ...]} in template
// order; an id that names no stored session lists no renders, nor does a
// reel file that is a link or is reached through one out of the session's
// folder.
Json reel_listing(SessionIndex& index, const Folders& folders, const std::string& session_id);

// The finished reel (or its base) a session has for a template and aspect
// slug ("9x16"), with the folder it must stay inside; nothing for names of
// reels that cannot exist or are not rendered, and for a reel file that is
// not contained in the session's folder (core/contained_file.hpp).
std::optional<ContainedFile> reel_file_to_stream(SessionIndex& index, const Folders& folders,
                                                 const std::string& session_id, const std::string& template_id,
                                                 const std::string& aspect_slug, bool base);

// The moments a template picks from the stored session, as its render
// would cut them: {"template_id", "moments": [{"video_path", "timecode",
// "end_timecode"}, ...]} (clips that cannot be reached left out), so that
// the rider can see and change their crops. Throws ReelError: 404 without
// the session, 400 for an unknown template.
Json reel_moments(const Folders& folders, const std::string& session_id, const std::string& template_id);

struct StartedReel {
  std::string job_id;
  std::filesystem::path output;
};

// Picks the template's moments from the stored session and starts their
// render into the reel's file; the music setting is stored with the file
// once it is in place. Throws ReelError: 404 without the session, 400 when
// the session has too little footage or none of its clips can be reached.
StartedReel start_reel_render(JobRegistries& jobs, const RenderServices& services, SessionIndex& index,
                              const ReelRequest& r);

// Mixes the request's music over the reel's base (or puts the base back
// without music) and stores the setting; a failed mix keeps the earlier
// reel. Waits for a render of the same reel that is finishing. Returns the
// finished reel. Throws ReelError: 400 without a base (a base that is not
// contained in the session's folder is none) or with a music file that is
// not there, 500 when the mix fails.
std::filesystem::path remix_reel(const FfmpegTools& tools, SessionIndex& index, const Folders& folders,
                                 const ReelRequest& r);

}  // namespace zelko
