// What FFprobe told about a file version (its path, size and modification
// time), kept so that it is asked once: in memory for the process, and, once
// the process names a folder, on disk across restarts as one small JSON file
// per clip (named by a hash of its path). A file written since is another
// version and is probed anew; an entry on disk that cannot be read, or holds
// another version or an older record layout, is ignored and replaced.
// Thread-safe.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/json.hpp"

namespace zelko {

struct ProbeRecord {
  Json info;  // the VideoInfo record
  // How much can be read: outer nothing when not known yet, inner nothing
  // when the whole clip can.
  std::optional<std::optional<double>> readable;
};

class ProbeCache {
 public:
  // Entries kept on disk by default; beyond the limit the least recently
  // written go (the folder is counted now and then, so it may pass the limit
  // by a tenth for a while).
  static constexpr size_t kKeptOnDisk = 20000;

  explicit ProbeCache(size_t kept_on_disk = kKeptOnDisk) : kept_on_disk_(kept_on_disk) {}
  ProbeCache(const ProbeCache&) = delete;
  ProbeCache& operator=(const ProbeCache&) = delete;

  // Keeps records in `folder` (made when missing) from now on, besides in
  // memory; an empty path keeps them in memory only. Leftover temporary
  // files of a killed writer are removed.
  void keep_on_disk(const std::filesystem::path& folder);

  // The record of `version` (core/media_path's file_version of `path`).
  std::optional<ProbeRecord> find(const std::string& path, const std::string& version);

  // Keeps `record` for `version`. A disk that refuses the write is logged and
  // otherwise ignored.
  void keep(const std::string& path, const std::string& version, const ProbeRecord& record);

  // The process's one cache.
  static ProbeCache& shared();

 private:
  std::filesystem::path entry_file(const std::string& path) const;
  void bound_disk_locked();

  const size_t kept_on_disk_;
  std::mutex mu_;
  std::filesystem::path folder_;
  std::unordered_map<std::string, ProbeRecord> known_;  // by version
  size_t written_ = 0;  // entries written to disk by this process
};

}  // namespace zelko
