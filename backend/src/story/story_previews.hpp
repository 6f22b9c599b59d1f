// Story previews: a short silent clip of every beat, cut from the cached
// proxy of the beat's clip, so the story editor can play the story without
// touching the source files. Files live in the preview cache, named by what
// they hold (proxy, range, flip), and are made once.
#pragma once

#include "core/folders.hpp"
#include "core/json.hpp"
#include "media/ffmpeg_tools.hpp"

namespace zelko {

inline constexpr int kStoryPreviewWorkers = 6;

// {"previews": {"<order>": "<file name in the preview folder>", ...}} for
// the beats that could be cut: a beat whose clip is not among `results`,
// whose clip has no proxy, which starts past its clip's end or whose cut
// fails is left out.
Json create_story_previews(const FfmpegTools& tools, const Folders& folders, const Json& beats, const Json& results);

}  // namespace zelko
