/*
 * Turns the GPMF stream of a GoPro clip into timed records of speed, altitude, position and g. The
 * stream is copied into memory by FFmpeg, then scanned for its GPS and ACCL items by their four
 * letters, without walking the nesting. The n-th counted GPS block is paired with the n-th counted
 * ACCL block and taken as second n of the clip. When a clip yields no records this way, the
 * extract functions turn to the telemetry beside it. Clips found to have no data stream are
 * remembered for the life of the process, under a mutex.
 */
#include "telemetry/gpmf_parser.hpp"

#include "telemetry/srt_telemetry.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include "core/media_path.hpp"
#include "core/rounding.hpp"
#include "core/subprocess.hpp"
#include "telemetry/gpmf_klv.hpp"

namespace zelko {
namespace {

constexpr size_t kScaleWindow = 500;
constexpr double kDefaultAccelDivisor = 100;
constexpr double kDefaultSpeedDivisor = 1000;

// The divisors of the SCAL item closest before `pos` (within 500 bytes).
std::vector<double> scales_before(std::string_view d, size_t pos) {
  const size_t from = pos > kScaleWindow ? pos - kScaleWindow : 0;
  const std::string_view window = d.substr(from, pos - from);
  const size_t found = window.rfind("SCAL");
  if (found == std::string_view::npos) return {};
  // The item is read from the whole track, not from the window, so a divisor list that runs past
  // the window's end is still read in full.
  const auto item = gpmf_item_at(d, from + found);
  if (!item) return {};
  const size_t start = item->data_at;
  const size_t length = std::min(item->length(), d.size() - std::min(start, d.size()));
  std::vector<double> out;
  if (item->type == 'l') {
    for (size_t i = 0; i + 4 <= length; i += 4) out.push_back(big_endian_s32(d, start + i));
  } else if (item->type == 's') {
    // Other types leave the list empty; an ACCL block then uses the default divisor, while a GPS
    // block is skipped.
    for (size_t i = 0; i + 2 <= length; i += 2) out.push_back(big_endian_s16(d, start + i));
  }
  return out;
}

// Accelerometer g values per counted ACCL block.
std::map<int, std::vector<double>> accelerometer_blocks(std::string_view d) {
  std::map<int, std::vector<double>> blocks;
  int block = 0;
  size_t pos = 0;
  while (true) {
    const size_t hit = d.find("ACCL", pos);
    const auto item = hit == std::string_view::npos ? std::nullopt : gpmf_item_at(d, hit);
    if (!item) break;
    const size_t struct_size = item->sample;
    const size_t repeat = item->repeat;
    const size_t fields = struct_size >= 2 ? struct_size / 2 : 0;
    if (fields < 3) {
      // Too small to hold three axes, so these letters are not taken as a block: the search
      // resumes right after them and the block number stays, which keeps the pairing with GPS in
      // step.
      pos = hit + 4;
      continue;
    }
    if (struct_size % 2 != 0) throw std::runtime_error("GPMF: ACCL sample size is not whole 16-bit words");
    const auto scales = scales_before(d, hit);
    const double divisor = scales.empty() ? kDefaultAccelDivisor : scales[0];
    if (divisor == 0) throw std::runtime_error("GPMF: zero accelerometer scale");
    std::vector<double> g;
    for (size_t i = 0; i < repeat; ++i) {
      const size_t at = hit + 8 + i * struct_size;
      if (at + struct_size > d.size()) break;
      const double ax = big_endian_s16(d, at) / divisor;
      const double ay = big_endian_s16(d, at + 2) / divisor;
      const double az = big_endian_s16(d, at + 4) / divisor;
      // The length of the vector, so the camera's orientation does not matter; a camera at rest
      // reads about 1.
      g.push_back(std::sqrt(ax * ax + ay * ay + az * az) / kStandardGravity);
    }
    if (!g.empty()) blocks[block] = std::move(g);
    ++block;
    // Jumps over the samples, whose bytes could happen to spell the key. A block without one
    // complete sample still uses up its number.
    pos = hit + 8 + struct_size * repeat;
  }
  return blocks;
}

// Reads the records of one track in block order. Skipped candidates do not advance the block
// number, since that number is also the time in seconds; a zero position scale throws.
std::vector<FullRecord> parse_track(std::string_view d) {
  const auto accel = accelerometer_blocks(d);
  // HERO11 and later write GPS9 (and GPS5 beside it); older cameras GPS5 only.
  const char* key = d.find("GPS9") != std::string_view::npos ? "GPS9" : "GPS5";
  std::vector<FullRecord> out;
  int block = 0;
  size_t pos = 0;
  while (true) {
    const size_t hit = d.find(key, pos);
    const auto item = hit == std::string_view::npos ? std::nullopt : gpmf_item_at(d, hit);
    if (!item) break;
    const size_t struct_size = item->sample;
    const size_t repeat = item->repeat;
    const size_t fields = struct_size >= 4 ? struct_size / 4 : 0;
    if (fields < 4) {
      pos = hit + 4;
      continue;
    }
    const auto scales = scales_before(d, hit);
    if (scales.size() < 4) {
      pos = hit + 4;
      continue;
    }
    if (struct_size % 4 != 0) throw std::runtime_error(std::string("GPMF: ") + key + " sample size is not whole 32-bit words");
    if (scales[0] == 0 || scales[1] == 0 || scales[2] == 0) {
      throw std::runtime_error(std::string("GPMF: zero ") + key + " scale");
    }
    const double speed_divisor = scales[3] == 0 ? kDefaultSpeedDivisor : scales[3];
    const auto paired = accel.find(block);
    for (size_t i = 0; i < repeat; ++i) {
      const size_t at = hit + 8 + i * struct_size;
      if (at + struct_size > d.size()) break;
      const double lat = big_endian_s32(d, at) / scales[0];
      const double lon = big_endian_s32(d, at + 4) / scales[1];
      const double alt_m = big_endian_s32(d, at + 8) / scales[2];
      const double speed_mps = big_endian_s32(d, at + 12) / speed_divisor;
      // Only the record is dropped: i and the block still count, so the samples after the first
      // fix keep their right times.
      if (lat == 0 && lon == 0) continue;  // no fix yet
      double g = 1.0;
      if (paired != accel.end()) {
        const auto& list = paired->second;
        // Accelerometer samples per GPS sample, often not a whole number: with 200 against 18, k
        // is 11.1, so the first GPS sample averages values 0 to 10 and the second 11 to 21. With
        // fewer accelerometer than GPS samples some shares are empty, and g stays 1.
        const double k = static_cast<double>(list.size()) / static_cast<double>(repeat);
        const auto from = static_cast<size_t>(std::floor(static_cast<double>(i) * k));
        const auto to = static_cast<size_t>(std::floor(static_cast<double>(i + 1) * k));
        if (to > from) {
          double sum = 0;
          for (size_t j = from; j < to && j < list.size(); ++j) sum += list[j];
          g = sum / static_cast<double>(std::min(to, list.size()) - from);
        }
      }
      // Samples are spread evenly over their block's second: sample 9 of 18 in block 3 is at 3.5
      // s.
      const double time = block + static_cast<double>(i) / static_cast<double>(repeat);
      out.push_back({round_half_even(time, 2), round_half_even(speed_mps * kMpsToMph, 1),
                     round_half_even(alt_m * kMetresToFeet, 0), round_half_even(lat, 6),
                     round_half_even(lon, 6), round_half_even(g, 1)});
    }
    ++block;
    pos = hit + 8 + struct_size * repeat;
  }
  return out;
}

bool is_executable(const std::filesystem::path& p) {
  std::error_code ec;
  // The regular-file test matters because directories usually pass the X_OK check too.
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

// Looks through PATH first, then the usual Homebrew places, and falls back to the bare name, so
// the result is never empty but may name a program that is not there.
std::string gpmf_ffmpeg() {
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    while (true) {
      const size_t colon = rest.find(':');
      const std::string dir(rest.substr(0, colon));
      // An empty PATH entry, which by convention means the current directory, is passed over.
      if (!dir.empty() && is_executable(std::filesystem::path(dir) / "ffmpeg")) {
        return (std::filesystem::path(dir) / "ffmpeg").string();
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* p : {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg"}) {
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) return p;
  }
  std::string last;
  std::error_code ec;
  for (const auto& version : std::filesystem::directory_iterator("/opt/homebrew/Cellar/ffmpeg", ec)) {
    const auto candidate = version.path() / "bin" / "ffmpeg";
    if (std::filesystem::exists(candidate, ec)) last = candidate.string();
  }
  return last.empty() ? "ffmpeg" : last;
}

// Picks the data streams of the first input out of FFmpeg's log, those tagged gpmd first, since
// callers try them in this order. A line with "Stream #0:3" and ": Data:" gives 3.
std::vector<int> listed_data_streams(std::string_view log) {
  std::vector<int> gpmd;
  std::vector<int> other;
  bool in_input = false;
  while (!log.empty()) {
    const size_t end = log.find('\n');
    const std::string_view line = log.substr(0, end);
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    if (line.rfind("Input #", 0) == 0) {
      in_input = line.rfind("Input #0", 0) == 0;
      continue;
    }
    // The output's streams are also written as "Stream #0:", so reading must stop before them or
    // their numbers would be mixed in.
    if (line.rfind("Output #", 0) == 0 || line.rfind("Stream mapping:", 0) == 0) in_input = false;
    const size_t at = line.find("Stream #0:");
    if (!in_input || at == std::string_view::npos || line.find(": Data:") == std::string_view::npos) continue;
    int index = 0;
    size_t digit = at + 10;
    if (digit >= line.size() || line[digit] < '0' || line[digit] > '9') continue;
    for (; digit < line.size() && line[digit] >= '0' && line[digit] <= '9'; ++digit) index = index * 10 + (line[digit] - '0');
    (line.find("(gpmd") != std::string_view::npos ? gpmd : other).push_back(index);
  }
  gpmd.insert(gpmd.end(), other.begin(), other.end());
  return gpmd;
}

// Returns the raw bytes of the first stream that contains a GPS key, or nothing; a failed FFmpeg
// run also ends as nothing, not as an exception.
std::optional<std::string> extract_gpmf_track(const std::string& video_path, const std::string& ffmpeg_bin) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(video_path, ec)) return std::nullopt;
  // Clips FFmpeg found without any data stream, per file version: the scan,
  // the analysis and every render ask again about the same clips.
  static std::mutex mu;
  static std::set<std::string> without_data;
  const auto version = file_version(video_path);
  if (version) {
    // The lock covers only the lookup, not the FFmpeg runs. Two threads may therefore examine the
    // same clip at once, which costs time but gives the same entry.
    std::lock_guard lock(mu);
    if (without_data.count(*version) != 0) return std::nullopt;
  }
  // Stream `index` copied out through a pipe (no file is written anywhere);
  // the track when it holds GPS. `log` (when given) receives FFmpeg's
  // account of the clip's streams.
  const auto read_stream = [&](int index, std::string* log) -> std::optional<std::string> {
    // Not derived from std::exception, so it has its own catch below; throwing it from the output
    // callback is what ends the read.
    struct TooLong {};
    std::string bytes;
    try {
      RunOptions options;
      options.timeout = std::chrono::seconds(60);
      // A stream that outgrows any track is no track (a picture stream at
      // the place of one): FFmpeg is stopped.
      options.on_stdout = [&bytes](std::string_view chunk) {
        if (bytes.size() + chunk.size() > kMaxGpmfTrackBytes) throw TooLong{};
        bytes.append(chunk);
      };
      const RunResult run = run_process({ffmpeg_bin, "-hide_banner", "-nostats", "-nostdin", "-v", log != nullptr ? "info" : "quiet",
                                         "-i", ffmpeg_input(video_path), "-map", "0:" + std::to_string(index), "-c", "copy",
                                         "-f", "rawvideo", "pipe:1"},
                                        options);
      // Kept before the run is judged: mapping stream 3 fails on a clip with fewer streams, and
      // the log of that failed run is what lists the others.
      if (log != nullptr) *log = run.err;
      if (run.ok() && !bytes.empty() && (bytes.find("GPS9") != std::string::npos || bytes.find("GPS5") != std::string::npos)) {
        return bytes;
      }
    } catch (const TooLong&) {
      // Not a track.
    } catch (const std::exception&) {
      // A missing FFmpeg or an unreadable clip: nothing from this stream.
    }
    return std::nullopt;
  };
  // GoPro's cameras write the track as the fourth stream: one run reads it
  // there and, when it is not, lists the data streams where it may be
  // (a clip with none, as phones and most cameras write, costs no more).
  std::string log;
  if (auto track = read_stream(3, &log)) return track;
  const auto data = listed_data_streams(log);
  // "Input #0" shows that FFmpeg really opened the clip. Without this test a missing FFmpeg would
  // mark the clip as having no data for good.
  if (data.empty() && version && log.find("Input #0") != std::string::npos) {
    std::lock_guard lock(mu);
    // Bounds the memory used; forgetting everything costs only one more FFmpeg run per clip.
    if (without_data.size() >= 4096) without_data.clear();
    without_data.insert(*version);
  }
  for (const int index : data) {
    if (index == 3) continue;
    if (auto track = read_stream(index, nullptr)) return track;
  }
  return std::nullopt;
}

// Deletes leftover extract files from temp_dir and returns how many went. Names must match
// exactly, and an unreadable directory gives 0.
int remove_old_gpmf_scratch(const std::filesystem::path& temp_dir) {
  // "zelko_gpmf_extract.<8 hex>.bin" and "zelko_gpmf_full_extract.<8 hex>.bin".
  const auto was_ours = [](const std::string& name) {
    for (const std::string_view prefix : {"zelko_gpmf_extract.", "zelko_gpmf_full_extract."}) {
      // The 12 are eight hex digits and the four characters of ".bin".
      if (name.size() != prefix.size() + 12 || name.compare(0, prefix.size(), prefix) != 0 ||
          name.compare(name.size() - 4, 4, ".bin") != 0) {
        continue;
      }
      const std::string_view id = std::string_view(name).substr(prefix.size(), 8);
      return std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    }
    return false;
  };
  // Names are gathered before anything is deleted, because whether a directory iterator sees
  // entries removed during the walk is unspecified.
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(temp_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (was_ours(it->path().filename().string())) found.push_back(it->path());
  }
  int removed = 0;
  for (const auto& file : found) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link with a matching name is left alone, as
    // are files of other users.
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::unlink(file.c_str()) == 0) {
      ++removed;
    }
  }
  return removed;
}

std::vector<FullRecord> parse_gpmf_full(std::string_view track) { return parse_track(track); }

std::vector<SpeedRecord> parse_gpmf_speed(std::string_view track) {
  std::vector<SpeedRecord> out;
  for (const auto& r : parse_track(track)) out.push_back({r.time, r.mph, r.feet, r.g});
  return out;
}

std::vector<SpeedRecord> extract_speed_data(const std::string& video_path, const std::optional<std::string>& ffmpeg_bin) {
  const auto track = extract_gpmf_track(video_path, ffmpeg_bin.value_or(gpmf_ffmpeg()));
  if (track) {
    auto own = parse_gpmf_speed(*track);
    // A track that parses to no records, such as one without any fix, falls through to the sidecar
    // as well.
    if (!own.empty()) return own;
  }
  std::vector<SpeedRecord> out;
  for (const auto& r : sidecar_telemetry(video_path)) out.push_back({r.time, r.mph, r.feet, r.g});
  return out;
}

std::vector<FullRecord> extract_full_telemetry(const std::string& video_path,
                                               const std::optional<std::string>& ffmpeg_bin) {
  const auto track = extract_gpmf_track(video_path, ffmpeg_bin.value_or(gpmf_ffmpeg()));
  // A clip without GPMF may have its telemetry beside it (drones).
  if (track) {
    auto own = parse_gpmf_full(*track);
    if (!own.empty()) return own;
  }
  return sidecar_telemetry(video_path);
}

// The series must be sorted by time, as the search is binary. Times outside it give the first or
// last record. On a tie the later one wins: between records at 1 and 2 s, 1.5 gives the one at 2.
// The pointer refers into the series and is valid only while that is unchanged.
const SpeedRecord* nearest_record(const std::vector<SpeedRecord>& series, double time_sec) {
  if (series.empty()) return nullptr;
  auto it = std::lower_bound(series.begin(), series.end(), time_sec,
                             [](const SpeedRecord& r, double t) { return r.time < t; });
  if (it == series.end()) it = std::prev(series.end());
  if (it != series.begin()) {
    const auto before = std::prev(it);
    if (std::fabs(before->time - time_sec) < std::fabs(it->time - time_sec)) it = before;
  }
  return &*it;
}


}  // namespace zelko
