// What every route group gets to work with: the service's folders, its
// session index, its FFmpeg tools and its job registries. Created once at start-up.
#pragma once

#include "core/folders.hpp"
#include "jobs/job_registry.hpp"
#include "media/ffmpeg_tools.hpp"
#include "store/session_index.hpp"

namespace zelko {

struct ServiceContext {
  Folders folders;
  SessionIndex& index;
  FfmpegTools tools;
  JobRegistries& jobs;
};

}  // namespace zelko
