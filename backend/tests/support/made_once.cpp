/*
 * Fills a named folder of generated media once and shares it between test processes, with helpers
 * that run FFmpeg, place the files in a test's own folder and count FFmpeg starts. A file lock
 * lets one maker work at a time, and a marker written after the maker returns tells later callers
 * that the folder is complete. If the maker throws, no marker is left and the next caller tries
 * again.
 */
#include "support/made_once.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "core/subprocess.hpp"

namespace zelko::testing {

std::filesystem::path made_once(const std::string& name, const std::function<void(const std::filesystem::path&)>& make) {
  const char* b = std::getenv("ZELKO_BUILD_DIR");
  const auto root = (b != nullptr ? std::filesystem::path(b) : std::filesystem::temp_directory_path()) / "test-media" / name;
  std::filesystem::create_directories(root);
  const int lock = ::open((root / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ::flock(lock, LOCK_EX);
  const auto done = root / "complete-1";
  if (!std::filesystem::exists(done)) {
    // The lock is released before the error goes on, so that waiting callers can try. The maker
    // must cope with files left by a failed attempt.
    try {
      make(root);
    } catch (...) {
      ::flock(lock, LOCK_UN);
      ::close(lock);
      throw;
    }
    std::ofstream(done) << "ok\n";
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return root;
}

void place_made_files(const std::filesystem::path& made, const std::filesystem::path& into) {
  std::filesystem::create_directories(into);
  // A hard link shares its content with the made file, so a test must not write into a placed file
  // in place.
  for (const auto& entry : std::filesystem::directory_iterator(made)) {
    const auto name = entry.path().filename().string();
    // Leaves out the lock file, the markers and any subfolders.
    if (!entry.is_regular_file() || name.front() == '.' || name.rfind("complete-", 0) == 0) continue;
    std::error_code ec;
    // Failure is expected across file systems, so it is caught in ec and the copy below takes
    // over.
    std::filesystem::create_hard_link(entry.path(), into / name, ec);
    if (!ec) continue;
    std::filesystem::copy_file(entry.path(), into / name, std::filesystem::copy_options::overwrite_existing);
    // A copy gets a new modification time, while a hard link shares the original's.
    std::filesystem::last_write_time(into / name, std::filesystem::last_write_time(entry.path()));
  }
}

void make_with_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = run_process(argv);
  if (!r.ok()) throw std::runtime_error("making a fixture failed: " + r.err_tail());
}

CountedFfmpeg::CountedFfmpeg(const std::filesystem::path& dir) : program(dir / "ffmpeg"), log(dir / "ffmpeg-runs") {
  std::filesystem::create_directories(dir);
  // exec gives the caller FFmpeg's own exit status. The name is looked up on PATH, so dir must not
  // come first there, or the wrapper would start itself. The temporary stream closes here, before
  // anyone runs the script.
  std::ofstream(program) << "#!/bin/sh\necho run >> \"" << log.string() << "\"\nexec ffmpeg \"$@\"\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

int CountedFfmpeg::runs() const {
  // A missing log reads as no lines, so the count is 0 before the first run and after reset().
  std::ifstream in(log);
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

void CountedFfmpeg::reset() const {
  std::error_code ec;
  std::filesystem::remove(log, ec);
}

void make_long_clip(const std::vector<std::string>& encode, double seconds, const std::filesystem::path& out) {
  // For long.mp4 the piece is long.piece.mp4; the extension is kept because FFmpeg chooses the
  // container by it.
  const auto piece = out.parent_path() / (out.stem().string() + ".piece" + out.extension().string());
  std::vector<std::string> args = encode;
  args.insert(args.end(), {"-t", "2", piece.string()});
  make_with_ffmpeg(args);
  // -stream_loop -1 repeats the input without end, so -t alone stops it: 40 s takes about twenty
  // rounds of the piece.
  make_with_ffmpeg({"-stream_loop", "-1", "-i", piece.string(), "-t", std::to_string(seconds), "-c", "copy", out.string()});
  std::filesystem::remove(piece);
}

}  // namespace zelko::testing
