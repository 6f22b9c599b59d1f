// The service log "zelko": one line per message, level INFO and up.
//  - the log file: "2025-03-14 09:26:53,589 [INFO] message" in local time; it
//    rotates before a write that would bring it to `max_bytes` or more,
//    keeping "<name>.1" (newest) to "<name>.<backups>" and deleting older;
//  - standard error: "[INFO] message".
// Level names are INFO, WARNING and ERROR. Until `init_service_log` runs, the
// log writes to standard error only. Logging is thread-safe.
#pragma once

#include <chrono>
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

// One line of code that logs in a loop must not flood the log: each place
// (its format text) may write kLogBurst lines per kLogWindow; the rest are
// counted, and the count is written once the window has passed.
inline constexpr int kLogBurst = 50;
inline constexpr std::chrono::seconds kLogWindow{10};

// Whether the place `site` may write now; `suppressed` receives how many of
// its lines were dropped in its last full window (to be reported first).
bool log_line_allowed(const void* site, long long& suppressed);

namespace log {

namespace detail {
template <typename... Args>
void write(spdlog::level::level_enum level, spdlog::format_string_t<Args...> fmt, Args&&... args) {
  long long dropped = 0;
  const void* site = static_cast<fmt::string_view>(fmt).data();
  if (!log_line_allowed(site, dropped)) return;
  if (dropped > 0) {
    service_log().log(level, "({} more lines like the next were left out of the log)", dropped);
  }
  service_log().log(level, fmt, std::forward<Args>(args)...);
}
}  // namespace detail

template <typename... Args>
void info(spdlog::format_string_t<Args...> fmt, Args&&... args) {
  detail::write(spdlog::level::info, fmt, std::forward<Args>(args)...);
}
template <typename... Args>
void warning(spdlog::format_string_t<Args...> fmt, Args&&... args) {
  detail::write(spdlog::level::warn, fmt, std::forward<Args>(args)...);
}
template <typename... Args>
void error(spdlog::format_string_t<Args...> fmt, Args&&... args) {
  detail::write(spdlog::level::err, fmt, std::forward<Args>(args)...);
}

}  // namespace log
}  // namespace zelko
