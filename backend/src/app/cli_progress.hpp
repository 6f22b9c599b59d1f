// Progress of the command-line programs as it happens. Every line is
// written at once, piped or not; on a terminal one more line below them
// shows the phase, its percent, the time so far and an estimate of the time
// left, and is redrawn in place. A phase's percent only moves forward, and
// a phase once left is not shown again: each phase leaves one line behind.
#pragma once

#include <chrono>
#include <set>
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
  // clock and leaves the one before as a line of its own; a fraction below
  // the phase's best so far, or a phase already left, changes nothing.
  void update(const std::string& phase, double fraction);

  // The phase shown and how much of it is done, as the line says it.
  const std::string& phase() const { return phase_; }
  double fraction() const { return fraction_; }

  // Removes the progress line (before the program's last words).
  void clear();

 private:
  void draw();

  bool terminal_ = false;
  bool shown_ = false;
  std::string phase_;
  std::set<std::string> left_;  // phases already over
  double fraction_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point phase_started_ = started_;
};

}  // namespace zelko
