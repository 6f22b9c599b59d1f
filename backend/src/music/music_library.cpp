/*
 * Keeps the music folder: lists its MP3s with what their side files say, writes and removes the
 * two together, resolves requested paths and fetches tracks over HTTP. The folder is the only
 * store, so each listing reads the directory and the side files again. Entries come from the MP3s,
 * so a lone side file is not shown. A download is written under a hidden name, which the listing
 * skips, and gets its final name before its side file is written.
 */
#include "music/music_library.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "core/account_service.hpp"
#include "core/atomic_file.hpp"
#include "core/held_files.hpp"
#include "core/http_client.hpp"
#include "core/ids.hpp"
#include "core/media_path.hpp"
#include "core/log.hpp"
#include "core/rounding.hpp"
#include "core/sizes.hpp"
#include "core/text.hpp"

namespace zelko {
namespace {

constexpr size_t kMaxTrackIdChars = 128;

// Gives an empty object for a missing, unreadable or unparsable file and for JSON that is not an
// object, so callers can ask contains() at once and one bad side file does not lose its track.
Json read_side_file(const std::filesystem::path& side) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(side, ec)) return Json::object();
  try {
    Json doc = parse_json(read_file(side));
    return doc.is_object() ? doc : Json::object();
  } catch (const std::exception&) {
    return Json::object();
  }
}

// The epoch of file_clock is up to the implementation, so the time is converted to the system
// clock first to give Unix seconds.
double seconds_since_epoch(std::filesystem::file_time_type t) {
  const auto system = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration<double>(system.time_since_epoch()).count();
}

// A member of the wrong type, such as a tempo stored as text, becomes null just like a missing
// one.
Json number_or_null(const Json& doc, const char* key) {
  return doc.contains(key) && doc[key].is_number() ? doc[key] : Json();
}

}  // namespace

bool is_valid_track_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxTrackIdChars || id.front() == '.') return false;
  // Compared as ASCII ranges, not with isalnum, so the locale cannot widen the set.
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

bool is_listed_track_id(std::string_view id) {
  // 250 bytes leave room for the longer ending: with ".json" the name has 255, the usual limit of
  // a file name.
  if (id.empty() || id.size() > 250 || id.front() == '.') return false;
  // Without the cast, bytes of UTF-8 letters would be negative where char is signed and would
  // count as control characters.
  if (std::any_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return false;
  }
  return is_plain_file_name(std::string(id) + ".mp3");
}

std::filesystem::path side_file_of(const std::filesystem::path& track) {
  std::filesystem::path side = track;
  // Only the last extension is replaced: "a.b.mp3" gives "a.b.json".
  side.replace_extension(".json");
  return side;
}

Json list_music_library(const std::filesystem::path& music_dir) {
  struct Found {
    std::filesystem::path path;
    std::filesystem::file_time_type mtime;
    std::uintmax_t size;
  };
  std::vector<Found> found;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing: the loop ends, and the
  // listing holds what was read until then.
  for (std::filesystem::directory_iterator it(music_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    const std::string name = p.filename().string();
    // Hidden names are downloads in progress.
    std::error_code e2;
    if (p.extension() != ".mp3" || name.front() == '.' || !it->is_regular_file(e2)) continue;
    const auto mtime = it->last_write_time(e2);
    const auto size = it->file_size(e2);
    if (!e2) found.push_back({p, mtime, size});
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.mtime > b.mtime; });
  Json tracks = Json::array();
  for (const auto& f : found) {
    const Json side = read_side_file(side_file_of(f.path));
    const bool has_beats = side.contains("beats") && side["beats"].is_array() && !side["beats"].empty();
    Json t = Json::object();
    // The side file's id goes before the file name; import_music_track finds its new track by this
    // value.
    t["track_id"] = side.contains("track_id") && side["track_id"].is_string() ? side["track_id"].get<std::string>()
                                                                               : f.path.stem().string();
    t["path"] = f.path.string();
    t["prompt"] = side.contains("prompt") && side["prompt"].is_string() ? side["prompt"] : Json("");
    t["style_tags"] = side.contains("style_tags") && side["style_tags"].is_array() ? side["style_tags"] : Json::array();
    t["duration_seconds"] = number_or_null(side, "duration_seconds");
    t["size_mb"] = round_half_even(megabytes(f.size), 2);
    t["mtime"] = seconds_since_epoch(f.mtime);
    t["has_beats"] = has_beats;
    t["beat_count"] = has_beats ? side["beats"].size() : 0;
    t["tempo_bpm"] = number_or_null(side, "tempo_bpm");
    t["tempo_confidence"] = number_or_null(side, "tempo_confidence");
    tracks.push_back(std::move(t));
  }
  return Json{{"tracks", tracks}};
}

void write_side_file(const std::filesystem::path& music_dir, const TrackInfo& info) {
  Json side = Json::object();
  side["track_id"] = info.track_id;
  side["prompt"] = info.prompt;
  side["style_tags"] = info.style_tags;
  side["duration_seconds"] = info.duration_seconds ? Json(*info.duration_seconds) : Json();
  side["downloaded_at"] =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Beats and tempo are left out when unknown, while the length is always written, as null if need
  // be. The listing reads a missing and an empty beat list alike.
  if (!info.beats.empty()) side["beats"] = info.beats;
  if (info.tempo_bpm) side["tempo_bpm"] = *info.tempo_bpm;
  if (info.tempo_confidence) side["tempo_confidence"] = *info.tempo_confidence;
  write_file_atomically(music_dir / (info.track_id + ".json"), write_json(side, JsonStyle::kIndentedAscii));
}

bool delete_track(const std::filesystem::path& music_dir, const std::string& track_id) {
  // Only the names themselves are removed; a link is removed, not followed.
  const auto remove_plain = [](const std::filesystem::path& p) {
    std::error_code ec;
    // symlink_status looks at the name itself. With status, a link to a folder would be judged by
    // its target, and a dangling link would count as missing and stay behind.
    const auto st = std::filesystem::symlink_status(p, ec);
    if (ec || (st.type() != std::filesystem::file_type::regular && st.type() != std::filesystem::file_type::symlink)) {
      return false;
    }
    return std::filesystem::remove(p, ec);
  };
  const bool had_track = remove_plain(music_dir / (track_id + ".mp3"));
  remove_plain(music_dir / (track_id + ".json"));
  return had_track;
}

std::optional<std::filesystem::path> music_path_inside(const std::filesystem::path& music_dir,
                                                       const std::string& path) {
  if (path.empty() || has_nul_character(path)) return std::nullopt;
  std::error_code ec;
  // weakly_canonical follows links in the part of a path that exists and only tidies the rest, so
  // a missing file inside the folder still gives a path; existence is not checked here.
  const auto root = std::filesystem::weakly_canonical(music_dir, ec);
  if (ec) return std::nullopt;
  const auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec) return std::nullopt;
  const auto rel = resolved.lexically_relative(root);
  // For a root of /m, "/m/a.mp3" gives "a.mp3", the root itself gives ".", and "/m2/a.mp3" gives
  // "../m2/a.mp3". Comparing text prefixes would take that last one for inside.
  if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
  return resolved;
}

std::filesystem::path download_track(const std::filesystem::path& music_dir, const std::string& base_url,
                                     const std::string& auth_token, const TrackInfo& info) {
  std::filesystem::create_directories(music_dir);
  const auto final_path = music_dir / (info.track_id + ".mp3");
  // ".<id>.<8 hex>.part.mp3": hidden from the listing, held while it is
  // written, removed at start-up if left behind.
  std::optional<HeldFile> held;
  try {
    // The temporary file lies in the music folder itself, so the rename below stays on one file
    // system and replaces an earlier copy in one step. The short id keeps two downloads of one
    // track apart.
    held.emplace(music_dir / ("." + info.track_id + "." + new_short_id() + ".part.mp3"), 0666);
  } catch (const std::runtime_error&) {
    throw MusicDownloadError(500, "The music library cannot be written: " + music_dir.string());
  }
  const auto& temp = held->path();

  // A base address with and one without trailing slashes give the same request.
  std::string url = base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  HttpClientRequest request;
  request.url = url + account_service::kMusicTrackPrefix + info.track_id;
  request.headers = {{account_service::kAuthorization, account_service::kBearerPrefix + auth_token}};
  request.timeout = std::chrono::seconds(kMusicDownloadTimeoutSec);
  request.response_file = temp;
  HttpClientResponse response;
  try {
    response = http_send(request);
  } catch (const HttpTransportError& e) {
    throw MusicDownloadError(502, std::string("Download failed: ") + e.what());
  }
  // Refusals of the rider's sign-in or of the track keep their meaning; any
  // other answer but a 200 with a body is the service's failure, never ours.
  const int status = static_cast<int>(response.status);
  if (status == 401 || status == 403 || status == 404) {
    throw MusicDownloadError(status, "Worker returned " + std::to_string(status));
  }
  std::error_code ec;
  if (status != 200) throw MusicDownloadError(502, "Download failed: the music service answered " + std::to_string(status));
  // On an error file_size gives the largest value, not 0, so the error code is asked too.
  if (std::filesystem::file_size(temp, ec) == 0 || ec) {
    throw MusicDownloadError(502, "Download failed: the music service sent an empty file");
  }
  std::filesystem::rename(temp, final_path, ec);
  if (ec) throw MusicDownloadError(502, "Download failed: " + ec.message());
  // Reached only on success: the failures above throw while the file is still held as a temporary
  // one.
  held->keep();
  write_side_file(music_dir, info);
  return final_path;
}

int migrate_old_music_folder(const std::filesystem::path& old_dir,
                             const std::filesystem::path& music_dir) {
  std::error_code ec;
  // Without an older folder there is nothing to do, so a repeated call after a complete move
  // returns 0.
  if (!std::filesystem::is_directory(old_dir, ec)) return 0;
  int moved = 0;
  for (const auto& entry : std::filesystem::directory_iterator(old_dir, ec)) {
    const std::string ext = to_lower_ascii(entry.path().extension().string());
    if (ext != ".mp3" && ext != ".json") continue;
    const auto target = music_dir / entry.path().filename();
    std::error_code exists_ec;
    // rename would replace an existing file, so a taken name is passed over. symlink_status makes
    // a dangling link count as taken too.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, exists_ec))) continue;
    std::error_code move_ec;
    // A file that cannot be moved, for example to another file system, stays where it is and is
    // not counted.
    std::filesystem::rename(entry.path(), target, move_ec);
    if (!move_ec) ++moved;
  }
  if (moved > 0) {
    log::info("Migrated {} music files from {} to {}", moved, old_dir.string(), music_dir.string());
  }
  std::filesystem::remove(old_dir, ec);  // only succeeds when empty
  return moved;
}

}  // namespace zelko
