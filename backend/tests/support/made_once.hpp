// Generated test media made once per build tree: `make` fills the folder
// build/test-media/<name> the first time any test process asks (others wait
// on a file lock meanwhile); later asks answer the folder at once.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zelko::testing {

std::filesystem::path made_once(const std::string& name, const std::function<void(const std::filesystem::path&)>& make);

// The files of a made-once folder placed into `into` (a test's own folder,
// where what a program writes beside its clips stays the test's): hard
// links where both are on one file system, else copies. Times are kept.
void place_made_files(const std::filesystem::path& made, const std::filesystem::path& into);

// Runs FFmpeg quietly with `args` (making a fixture); throws when it fails.
void make_with_ffmpeg(const std::vector<std::string>& args);

// FFmpeg behind a wrapper in `dir` that counts its runs (for tests of how
// often the service starts it): pass `program` where FFmpeg's path goes.
struct CountedFfmpeg {
  explicit CountedFfmpeg(const std::filesystem::path& dir);
  std::filesystem::path program;
  std::filesystem::path log;
  int runs() const;    // since made or last reset
  void reset() const;  // counts from zero again
};

// A long generated clip made cheaply at `out`: `encode` (FFmpeg's inputs and
// codec options, no length and no output) makes a two-second piece, which
// is repeated by stream copy up to `seconds`. Reading the clip costs what a
// camera's clip of that length costs; making it, two seconds of encoding.
void make_long_clip(const std::vector<std::string>& encode, double seconds, const std::filesystem::path& out);

}  // namespace zelko::testing
