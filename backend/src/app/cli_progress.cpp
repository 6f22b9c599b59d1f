/*
 * Keeps one progress line at the bottom of a terminal and prints ordinary output above it.
 * update() records the phase and its best fraction, draw() repaints the line from them, and line()
 * erases it, prints, and draws it again. When output is not a terminal the state is still tracked
 * but no progress line is drawn.
 */
#include "app/cli_progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "core/timecode.hpp"

namespace zelko {
namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

std::string time_left_text(double fraction, double elapsed_sec) {
  // Written as negations so that NaN fails the tests too and gives no estimate.
  if (!(fraction >= 0.02) || !(fraction < 1.0) || !(elapsed_sec >= 2.0)) return "";
  // Assumes a steady pace: a quarter done after 30 seconds leaves 90.
  const double left = elapsed_sec * (1.0 - fraction) / fraction;
  return "about " + format_duration(std::ceil(left)) + " left";
}

CliProgress::CliProgress() {
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  terminal_ = ::isatty(STDOUT_FILENO) == 1;
}

void CliProgress::line(const std::string& text) {
  // Returns to the first column and erases to the end of the line.
  if (shown_) std::fputs("\r\033[K", stdout);
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  if (shown_) draw();
  std::fflush(stdout);
}

void CliProgress::update(const std::string& phase, double fraction) {
  if (left_.count(phase) > 0) return;
  // A fraction that is not finite counts as 0, which cannot lower the best so far.
  const double now = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
  if (phase != phase_) {
    if (!phase_.empty()) {
      left_.insert(phase_);
      if (shown_) {
        draw();
        std::fputc('\n', stdout);  // the phase's last word stays on its line
        shown_ = false;
      }
    }
    phase_ = phase;
    phase_started_ = std::chrono::steady_clock::now();
    fraction_ = now;
  } else {
    fraction_ = std::max(fraction_, now);
  }
  if (!terminal_) return;
  shown_ = true;
  draw();
}

void CliProgress::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stdout);
  std::fflush(stdout);
  shown_ = false;
}

void CliProgress::draw() {
  const std::string left = time_left_text(fraction_, seconds_since(phase_started_));
  std::string text = fmt::format("{} {:3d}% \u00b7 {} elapsed", phase_, static_cast<int>(fraction_ * 100),
                                 format_duration(seconds_since(started_)));
  if (!left.empty()) text += " \u00b7 " + left;
  std::fputs(("\r\033[K" + text).c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace zelko
