/*
 * Converts a rider's audio file to an MP3 in the music folder, measures that MP3, writes its side
 * file and answers with the listing entry of the new id. The steps build on each other: length and
 * beats are taken from the converted file, and the listing reads back what the side file holds. A
 * failure up to the conversion ends the import, while a failed beat search only adds a warning.
 */
#include "music/music_import.hpp"

#include <unistd.h>

#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/media_path.hpp"
#include "core/rounding.hpp"
#include "media/cache_file.hpp"
#include "media/probe.hpp"
#include "music/beat_helper.hpp"
#include "music/music_library.hpp"

namespace zelko {

Json import_music_track(const FfmpegTools& tools, const std::filesystem::path& music_dir, const std::string& source,
                        const std::string& prompt, const Json& style_tags) {
  if (auto problem = media_path_problem(source)) {
    throw MusicImportError(400, "Not an audio file on this computer \u2014 " + describe(*problem));
  }
  std::error_code dir_ec;
  std::filesystem::create_directories(music_dir, dir_ec);
  // An existing folder is no error to create_directories, so write permission is asked separately;
  // otherwise a read-only folder would first show as a failed conversion.
  if (dir_ec || ::access(music_dir.c_str(), W_OK) != 0) {
    throw MusicImportError(500, "The music library cannot be written: " + music_dir.string());
  }
  TrackInfo info;
  info.track_id = "local-" + new_short_id();
  info.prompt = prompt.empty() ? std::filesystem::path(source).stem().string() : prompt;
  info.style_tags = style_tags;
  const auto mp3 = music_dir / (info.track_id + ".mp3");
  const RunResult run = run_ffmpeg_into(mp3, [&](const std::string& out) {
    return std::vector<std::string>{tools.ffmpeg, "-hide_banner", "-nostats", "-y", "-nostdin", "-i", ffmpeg_input(source), "-vn", "-map",
                                    "0:a:0", "-ac", "2", "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "192k", out};
  });
  if (!run.ok()) {
    const std::string why = ffmpeg_failure(run.err, run.exit_code);
    // The full disk is tested first, so it is answered with 507 whatever else ffmpeg printed.
    if (why.find("No space left on device") != std::string::npos) {
      throw MusicImportError(507, "No space left on device: the music library's disk is full");
    }
    if (ffmpeg_input_unusable(run.err)) {
      throw MusicImportError(422, "This file has no audio that can be used as music");
    }
    throw MusicImportError(500, "The track could not be converted: " + why);
  }
  const double duration = get_quick_duration(tools, mp3.string());
  // A length of 0 or less counts as unknown and is written as null.
  if (duration > 0) info.duration_seconds = round_half_even(duration, 2);
  // A track whose beat cannot be found is still imported, saying why.
  std::string beat_warning;
  try {
    const BeatGrid grid = find_beats(tools.ffmpeg, mp3.string(), duration);
    info.beats = grid.beats;
    if (grid.tempo_bpm > 0) info.tempo_bpm = round_half_even(grid.tempo_bpm, 2);
    info.tempo_confidence = round_half_even(grid.confidence, 3);
  } catch (const std::exception& e) {
    log::warning("No beat grid for {}: {}", info.track_id, e.what());
    beat_warning = std::string(e.what()) + " The track was imported without a beat grid.";
  }
  write_side_file(music_dir, info);
  log::info("Music imported as {} ({} beats)", info.track_id, info.beats.size());
  // Taken from the listing rather than built here, so an import answers with the same fields and
  // nulls as a later listing.
  const Json listing = list_music_library(music_dir);
  for (const auto& t : listing["tracks"]) {
    if (t["track_id"] != info.track_id) continue;
    Json track = t;
    if (!beat_warning.empty()) track["warning"] = beat_warning;
    return track;
  }
  throw MusicImportError(500, "The imported track could not be listed");
}

}  // namespace zelko
