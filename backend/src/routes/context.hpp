// What every route group gets to work with: the service's folders, its
// session index and its FFmpeg tools. Created once at start-up.
#pragma once

#include "core/folders.hpp"
#include "media/ffmpeg_tools.hpp"
#include "store/session_index.hpp"

namespace zelko {

struct ServiceContext {
  Folders folders;
  SessionIndex& index;
  FfmpegTools tools;
};

}  // namespace zelko
