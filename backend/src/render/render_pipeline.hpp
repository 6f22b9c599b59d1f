// The render job: chosen moments to one finished MP4. Each moment is cut
// from its source with pre-roll and padding and conformed to one canvas,
// frame rate and audio format (overlays and watermark burnt in), a title
// card goes in front and an end card behind, the pieces are joined without
// another encode, and music is mixed in last. Progress, the end and any
// failure are reported as events; a cancel request stops the running
// FFmpeg at once. The finished file appears under its name only when
// complete.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/folders.hpp"
#include "media/ffmpeg_tools.hpp"
#include "render/music_mix.hpp"
#include "render/render_plan.hpp"

namespace zelko {

struct RenderServices {
  FfmpegTools tools;
  Folders folders;
  std::filesystem::path assets_dir;
  // Renders drafts at the canvas divided by this (see draft_canvas).
  int draft_divisor = 1;
};

// The services of this process: the shipped assets, and drafts when
// ZELKO_DRAFT_DIVISOR names a divisor from 2 to 8.
RenderServices render_services(const FfmpegTools& tools, const Folders& folders);

// Where the output goes: `output_override` (reels), else `exports_dir` (the
// session's exports folder), else "output.mp4" in the job folder.
struct RenderTarget {
  std::optional<std::filesystem::path> output_override;
  std::optional<std::filesystem::path> exports_dir;
  // Held from the join on, while the output and its base file are written.
  std::shared_ptr<std::mutex> output_lock;
  // Called with the lock still held once the output is in place (a reel
  // stores the settings it was made with).
  std::function<void()> after_output;
};

struct RenderIo {
  EventSink send;
  std::function<bool()> cancelled;  // polled before each step and each progress line
};

// Runs the whole render; ends with exactly one "done" or "error" event.
void run_render(const std::string& job_id, RenderRequest request, const RenderServices& services,
                 const RenderTarget& target, const RenderIo& io);

// Removes job folders in the render folder that no running job of any
// process holds and that have not changed for `max_age` (a finished render
// without a session keeps its video there that long); errors are ignored.
void cleanup_old_renders(const std::filesystem::path& render_dir,
                          std::chrono::seconds max_age = std::chrono::seconds(kRenderFolderMaxAgeSec));

}  // namespace zelko
