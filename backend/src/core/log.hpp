// The service log "zelko": one line per message, level INFO and up.
//  - the log file: "2025-03-14 09:26:53,589 [INFO] message" in local time; it
//    rotates before a write that would bring it to `max_bytes` or more,
//    keeping "<name>.1" (newest) to "<name>.<backups>" and deleting older;
//  - standard error: "[INFO] message".
// Level names are INFO, WARNING and ERROR. Until `init_service_log` runs, the
// log writes to standard error only. Logging is thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <utility>

#include <spdlog/logger.h>

namespace zelko {

inline constexpr std::size_t kLogMaxBytes = 5 * 1024 * 1024;
inline constexpr int kLogBackups = 3;

struct LogOptions {
  std::size_t max_bytes = kLogMaxBytes;
  int backups = kLogBackups;
  bool to_stderr = true;
};

// Opens `log_file` for appending and routes the service log to it (and to
// standard error unless told otherwise). Throws std::runtime_error when the
// file cannot be opened. Call once at start-up, before other threads log.
void init_service_log(const std::filesystem::path& log_file, const LogOptions& options = {});

spdlog::logger& service_log();

namespace log {

template <typename... Args>
void info(spdlog::format_string_t<Args...> fmt, Args&&... args) {
  service_log().info(fmt, std::forward<Args>(args)...);
}
template <typename... Args>
void warning(spdlog::format_string_t<Args...> fmt, Args&&... args) {
  service_log().warn(fmt, std::forward<Args>(args)...);
}
template <typename... Args>
void error(spdlog::format_string_t<Args...> fmt, Args&&... args) {
  service_log().error(fmt, std::forward<Args>(args)...);
}

}  // namespace log
}  // namespace zelko
