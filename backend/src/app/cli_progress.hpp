// Progress of the command-line programs as it happens. Every line is
// written at once, piped or not; on a terminal one more line below them
// shows the phase, its percent, the time so far and an estimate of the time
// left, and is redrawn in place.
#pragma once

#include <chrono>
#include <string>

namespace zelko {

// An estimate of the time left for a phase `fraction` done after
// `elapsed_sec` ("" while too little is done to tell), as "about 1:20 left".
std::string time_left_text(double fraction, double elapsed_sec);

class CliProgress {
 public:
  // Line-buffers standard output (so that pipes see each line as it is
  // printed) and notes whether it is a terminal.
  CliProgress();

  // A line of output; the progress line, when shown, is drawn again below it.
  void line(const std::string& text);

  // The phase and how much of it is done (0 to 1). A new phase restarts its
  // clock.
  void update(const std::string& phase, double fraction);

  // Removes the progress line (before the program's last words).
  void clear();

 private:
  void draw();

  bool terminal_ = false;
  bool shown_ = false;
  std::string phase_;
  double fraction_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point phase_started_ = started_;
};

}  // namespace zelko
