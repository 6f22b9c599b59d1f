/*
 * Keeps probe records in two layers: a map in memory, keyed by version, and a folder of JSON
 * files. A lookup tries the map, then reads and checks the clip's file and copies a good record
 * into the map; storing goes to the map first and then to the file. One mutex guards the map, the
 * folder and the write counter. It is released while a record is read or written, so that a slow
 * disk does not hold up other threads; trimming the folder runs under it.
 */
#include "media/probe_cache.hpp"

#include <algorithm>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"

namespace zelko {
namespace {

// Raised when the record gains or changes a field: older entries are then
// probed anew rather than read with the field missing.
constexpr int kRecordLayout = 1;
// On reaching this many versions the whole map is emptied, not just its oldest entry.
constexpr size_t kKeptInMemory = 1024;

bool is_whole_number(const Json& v) { return v.is_number_integer(); }

// A record read back from disk, or nothing when the entry is not one of ours
// for this version.
std::optional<ProbeRecord> record_from_entry(const Json& entry, const std::string& version) {
  if (!entry.is_object()) return std::nullopt;
  // The file is named by path alone, so after a clip changes it still holds the former version:
  // that is a miss here, and the next keep overwrites it.
  if (member_or_null(entry, "layout") != kRecordLayout || member_or_null(entry, "version") != version) return std::nullopt;
  const Json& info = member_or_null(entry, "info");
  if (!info.is_object()) return std::nullopt;
  for (const char* k : {"width", "height", "disp_width", "disp_height", "fps_num", "fps_den", "start_frames", "rotation"}) {
    if (!is_whole_number(member_or_null(info, k))) return std::nullopt;
  }
  if (!member_or_null(info, "duration").is_number() || !member_or_null(info, "has_audio").is_boolean()) {
    return std::nullopt;
  }
  ProbeRecord record{info, std::nullopt};
  // No "readable" key means not known yet, null means the whole clip can be read; -1 or a string
  // rejects the entire entry.
  if (entry.contains("readable")) {
    const Json& readable = entry["readable"];
    if (readable.is_null()) {
      // Assigning std::nullopt here would clear the outer optional and turn "whole clip" into "not
      // known yet".
      record.readable = std::optional<double>();
    } else if (readable.is_number() && readable.get<double>() >= 0) {
      record.readable = std::optional<double>(readable.get<double>());
    } else {
      return std::nullopt;
    }
  }
  return record;
}

// Writes the form that record_from_entry reads, so the two must change together.
Json entry_of(const std::string& version, const ProbeRecord& record) {
  Json entry = Json::object();
  entry["layout"] = kRecordLayout;
  entry["version"] = version;
  entry["info"] = record.info;
  if (record.readable) entry["readable"] = *record.readable ? Json(**record.readable) : Json(nullptr);
  return entry;
}

}  // namespace

ProbeCache& ProbeCache::shared() {
  static ProbeCache cache;
  return cache;
}

void ProbeCache::keep_on_disk(const std::filesystem::path& folder) {
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    remove_leftover_temporary_files(folder);
  }
  std::lock_guard lock(mu_);
  folder_ = folder;
  // Back at 0, the first write into the new folder triggers a count of it.
  written_ = 0;
}

std::filesystem::path ProbeCache::entry_file(const std::string& path) const {
  // Reads folder_, so the caller must hold mu_.
  return folder_ / (md5_hex(path) + ".json");
}

std::optional<ProbeRecord> ProbeCache::find(const std::string& path, const std::string& version) {
  std::filesystem::path file;
  {
    std::lock_guard lock(mu_);
    if (const auto it = known_.find(version); it != known_.end()) return it->second;
    if (folder_.empty()) return std::nullopt;
    file = entry_file(path);
  }
  std::optional<ProbeRecord> record;
  try {
    record = record_from_entry(parse_json(read_file(file)), version);
  } catch (const std::exception&) {
    return std::nullopt;  // none yet, or damaged: probed anew and replaced
  }
  if (!record) return std::nullopt;
  std::lock_guard lock(mu_);
  if (known_.size() >= kKeptInMemory) known_.clear();
  known_[version] = *record;
  return record;
}

void ProbeCache::keep(const std::string& path, const std::string& version, const ProbeRecord& record) {
  std::filesystem::path file;
  // With the default limit of 20000, true for writes 1, 2001, 4001 and so on. A limit under 10
  // counts at every write, the max keeping the divisor from being 0.
  bool count = false;
  {
    std::lock_guard lock(mu_);
    if (known_.size() >= kKeptInMemory) known_.clear();
    // Stored before the disk is tried, so the record serves this process even if the write fails.
    known_[version] = record;
    if (folder_.empty()) return;
    file = entry_file(path);
    // Counted on the first write of a process and every tenth of the limit after.
    count = written_++ % std::max<size_t>(1, kept_on_disk_ / 10) == 0;
  }
  try {
    write_file_atomically(file, write_json(entry_of(version, record), JsonStyle::kCompactAscii));
  } catch (const std::exception& e) {
    log::warning("[probe] cannot keep the probe of {}: {}", path, e.what());
    return;
  }
  if (count) {
    std::lock_guard lock(mu_);
    bound_disk_locked();
  }
}

void ProbeCache::bound_disk_locked() {
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code time_ec;
    const auto written = it->last_write_time(time_ec);
    if (!time_ec && it->path().extension() == ".json") entries.emplace_back(written, it->path());
  }
  if (entries.size() <= kept_on_disk_) return;
  // Down to nine tenths, so that the next count is a while away.
  const size_t drop = entries.size() - kept_on_disk_ * 9 / 10;
  // Only the oldest entries need to be in front, so a full sort is not needed. With 20500 files
  // and a limit of 20000, drop is 20500 - 18000 = 2500.
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(drop), entries.end());
  for (size_t i = 0; i < drop; ++i) std::filesystem::remove(entries[i].second, ec);
  log::info("[probe] {} old probes removed from the cache", drop);
}

}  // namespace zelko
