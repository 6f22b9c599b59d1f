// The speed series of the clips of one render, each read from its clip once
// however many moments come from it. Thread-safe: callers asking for the
// same clip at the same time wait for the one reading.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "telemetry/gpmf_parser.hpp"

namespace zelko {

class SpeedSeriesCache {
 public:
  using Reader = std::function<std::vector<SpeedRecord>(const std::string& video_path)>;

  // `read` defaults to extract_speed_data with the default FFmpeg.
  explicit SpeedSeriesCache(Reader read = {});

  // The clip's series (empty for a clip without telemetry). A clip whose
  // reading failed counts as one without telemetry.
  std::shared_ptr<const std::vector<SpeedRecord>> series(const std::string& video_path);

 private:
  struct Entry {
    std::once_flag once;
    std::shared_ptr<const std::vector<SpeedRecord>> series;
  };
  Reader read_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace zelko
