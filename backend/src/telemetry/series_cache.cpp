/*
 * The mutex covers the map lookup alone, while the reading runs outside it under the path's own
 * once flag, so a slow clip holds up no caller of another.
 */
#include "telemetry/series_cache.hpp"

#include "core/log.hpp"

namespace zelko {

SpeedSeriesCache::SpeedSeriesCache(Reader read) : read_(std::move(read)) {
  if (!read_) read_ = [](const std::string& path) { return extract_speed_data(path); };
}

std::shared_ptr<const std::vector<SpeedRecord>> SpeedSeriesCache::series(const std::string& video_path) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mu_);
    auto& slot = entries_[video_path];
    if (!slot) slot = std::make_shared<Entry>();
    entry = slot;
  }
  std::call_once(entry->once, [&] {
    // Catching here lets call_once finish normally, so a failed clip is not read again.
    try {
      entry->series = std::make_shared<const std::vector<SpeedRecord>>(read_(video_path));
    } catch (const std::exception& e) {
      log::warning("Telemetry of {} could not be read: {}", video_path, e.what());
      entry->series = std::make_shared<const std::vector<SpeedRecord>>();
    }
  });
  return entry->series;
}

}  // namespace zelko
