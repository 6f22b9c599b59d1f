/*
 * Builds the "zelko" logger with its two kinds of output, and limits how often one place in the
 * code may log. `service_log` starts with standard error alone; `init_service_log` then swaps the
 * sinks for a file that rotates by size, which is why it must run before other threads log. Each
 * sink formats a message itself, through `level_name` and `payload_of`. `log_line_allowed` stands
 * in front of all this: the templates in log.hpp ask it first, and a line it refuses never reaches
 * the logger.
 */
#include "core/log.hpp"

#include <unordered_map>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>

#include "core/text.hpp"

namespace zelko {
namespace {

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARNING";
    case spdlog::level::err:
      return "ERROR";
    case spdlog::level::critical:
      return "CRITICAL";
    default:
      return "NOTSET";
  }
}

// A message is one line whatever it quotes: a name from a request with CR
// or LF in it cannot forge a line of its own.
std::string payload_of(const spdlog::details::log_msg& msg) {
  return escape_control_characters({msg.payload.data(), msg.payload.size()});
}

class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Built whole and written with one fwrite, under the mutex base_sink holds around sink_it_, so
    // lines of different threads do not mix.
    const std::string line = fmt::format("[{}] {}\n", level_name(msg.level), payload_of(msg));
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  void flush_() override { std::fflush(stderr); }
};

class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  RotatingFileSink(std::filesystem::path path, std::size_t max_bytes, int backups)
      : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups) {
    // Throws when the file cannot be opened, so a bad path shows at start-up; later attempts go
    // through `reopen`, which does not throw.
    open();
  }
  ~RotatingFileSink() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  RotatingFileSink(const RotatingFileSink&) = delete;
  RotatingFileSink& operator=(const RotatingFileSink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string line = format_line(msg);
    if (file_ == nullptr) reopen();  // the folder went away or the disk filled; try again
    // With a limit of 100 bytes and 60 in the file, a line of 40 rotates first, one of 39 does
    // not. An empty file takes a line of any length, else a line over the limit would rotate for
    // nothing.
    if (file_ != nullptr && size_ > 0 && size_ + line.size() >= max_bytes_) rotate();
    if (file_ == nullptr) return;  // the line is lost; the service goes on
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    size_ += line.size();
  }
  void flush_() override {
    if (file_ != nullptr) std::fflush(file_);
  }

 private:
  static std::string format_line(const spdlog::details::log_msg& msg) {
    const auto t = std::chrono::system_clock::to_time_t(msg.time);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        msg.time.time_since_epoch()) % 1000;
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return fmt::format("{},{:03} [{}] {}\n", stamp, ms.count(), level_name(msg.level),
                       payload_of(msg));
  }

  void open() {
    file_ = std::fopen(path_.c_str(), "ab");
    if (file_ == nullptr) {
      throw std::runtime_error("cannot open log file " + path_.string() + ": " +
                               std::strerror(errno));
    }
    // Append mode does not promise a position at the end before the first write; the seek makes
    // ftell give the size of a file left by an earlier run.
    std::fseek(file_, 0, SEEK_END);
    const long pos = std::ftell(file_);
    size_ = pos > 0 ? static_cast<std::size_t>(pos) : 0;
  }

  std::filesystem::path numbered(int n) const {
    return std::filesystem::path(path_.string() + "." + std::to_string(n));
  }

  void reopen() {
    try {
      open();
    } catch (const std::exception&) {
      file_ = nullptr;
      size_ = 0;
    }
  }

  void rotate() {
    std::fclose(file_);
    file_ = nullptr;
    std::error_code ec;
    if (backups_ > 0) {
      std::filesystem::remove(numbered(backups_), ec);
      // Highest number first, so that no rename lands on a file still to be moved: with 3 backups,
      // .3 is removed, .2 becomes .3, .1 becomes .2, and the current file becomes .1.
      for (int i = backups_ - 1; i >= 1; --i) {
        if (std::filesystem::exists(numbered(i), ec)) {
          std::filesystem::rename(numbered(i), numbered(i + 1), ec);
        }
      }
      std::filesystem::rename(path_, numbered(1), ec);
    } else {
      std::filesystem::remove(path_, ec);
    }
    // If the current file could not be moved away, this appends to it again and `size_` is its
    // full length, so the next line tries to rotate once more.
    reopen();
  }

  std::filesystem::path path_;
  std::size_t max_bytes_;
  int backups_;
  std::FILE* file_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

spdlog::logger& service_log() {
  static spdlog::logger logger = [] {
    spdlog::logger l("zelko", std::make_shared<StderrSink>());
    l.set_level(spdlog::level::info);
    l.flush_on(spdlog::level::info);
    return l;
  }();
  return logger;
}

void init_service_log(const std::filesystem::path& log_file, const LogOptions& options) {
  // Made before the old sinks are cleared: if the file cannot be opened, the exception leaves the
  // log on standard error as it was.
  auto file_sink = std::make_shared<RotatingFileSink>(log_file, options.max_bytes, options.backups);
  auto& sinks = service_log().sinks();
  sinks.clear();
  sinks.push_back(std::move(file_sink));
  if (options.to_stderr) sinks.push_back(std::make_shared<StderrSink>());
}

bool log_line_allowed(const void* site, long long& suppressed) {
  struct Window {
    std::chrono::steady_clock::time_point start;
    int written = 0;
    long long dropped = 0;
  };
  static std::mutex mu;
  static std::unordered_map<const void*, Window> windows;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu);
  if (windows.size() > 4096) windows.clear();  // format texts are few; never grow without end
  Window& w = windows[site];
  if (w.written == 0 || now - w.start >= kLogWindow) {
    suppressed = w.dropped;
    w = Window{now, 1, 0};
    return true;
  }
  if (w.written < kLogBurst) {
    ++w.written;
    return true;
  }
  ++w.dropped;
  return false;
}

}  // namespace zelko
