// What the desktop shell decides without any window: the backend's port and
// child process, the child's environment, the interface's files, dropped
// paths, and the checking of update packages. No GTK here; the window code
// (window_main.cpp) calls these.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelko::shell {

// Ports tried in order before one the system assigns.
inline constexpr std::uint16_t kPortCandidates[] = {8100, 8101, 8102, 8103, 8200, 8300};

// The first of `candidates` a listener on 127.0.0.1 can open (closed again
// at once), else a port the system assigns. Throws std::runtime_error("No
// open port found for backend") when not even that works.
std::uint16_t choose_backend_port(std::span<const std::uint16_t> candidates = kPortCandidates);

// Build settings of the maker's services; empty when the build has none.
struct ShellSettings {
  std::string relay_url;     // the account service's base URL
  std::string update_feed;    // the update feed's URL
  std::string update_pubkey;  // minisign public key (the .pub file, or its base64)
  std::string website;        // opened by "Zelko Help"
};
ShellSettings build_settings();

// The child's environment: ours, plus ZELKO_SHELL_PID (the service ends with
// the shell), plus the relay settings only where this build or our own
// environment names an account service (ZELKO_WORKER_URL; USE_WORKER_PROXY
// then defaults to "1"), plus the rider's own AI key when there is one.
std::map<std::string, std::string> child_environment(const std::map<std::string, std::string>& ours,
                                                     const ShellSettings& settings, pid_t shell_pid,
                                                     const std::optional<std::string>& ai_key);

// Our own environment as a map.
std::map<std::string, std::string> current_environment();

// The running backend: started in a process group of its own with
// "--port N", its output discarded; ended with its whole group.
class BackendChild {
 public:
  BackendChild() = default;
  ~BackendChild() { stop(); }
  BackendChild(const BackendChild&) = delete;
  BackendChild& operator=(const BackendChild&) = delete;

  // Throws std::runtime_error with the system's text when it cannot start.
  void start(const std::filesystem::path& backend, std::uint16_t port,
             const std::map<std::string, std::string>& environment);

  // SIGTERM to the group (the service stops its jobs and children), then
  // SIGKILL to what is left after `grace`; reaps the child. Safe to repeat.
  void stop(int grace_ms = 3000);

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The folder of our own executable.
std::filesystem::path executable_folder();

// The built interface (core/static_files.hpp's lookup from our folder and
// the source tree's ui/dist).
std::filesystem::path shell_interface_folder();

// Local paths of a text/uri-list (file: URIs only; comments and other
// schemes are skipped; percent escapes decoded).
std::vector<std::string> paths_of_uri_list(const std::string& uri_list);

// ------------------------------------------------------------- the window

struct WindowSize {
  int width = 0;
  int height = 0;
};

inline constexpr WindowSize kDefaultWindowSize{1440, 900};
inline constexpr WindowSize kSmallestWindowSize{900, 600};

// The first window's size in a monitor's work area: the rider's remembered
// size, else kDefaultWindowSize; never more than 90% of the work area (nor
// less than kSmallestWindowSize, unless the work area itself is smaller).
WindowSize first_window_size(const std::optional<WindowSize>& remembered, WindowSize work_area);

// The smallest size the window may take in that work area.
WindowSize smallest_window_size(WindowSize work_area);

// A filter of the open dialog: its name and the file name patterns it shows.
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

// The open dialog's filters, the default first: for footage every file the
// backend's scan takes (its video and track extensions), then videos, then
// tracks; for music the audio files.
std::vector<FileFilter> chooser_filters(bool audio);

// ------------------------------------------------------------- updates

class UpdateRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checks `package` against a minisign signature (the .minisig text) made by
// `public_key` (the .pub text, or its base64 as an update setting carries
// it): the key id, the signature over the file (prehashed BLAKE2b-512, or
// the whole file for legacy signatures) and the signature over the trusted
// comment. Throws UpdateRefused saying what failed.
void verify_minisign(const std::vector<unsigned char>& package, const std::string& signature,
                     const std::string& public_key);

struct UpdateOffer {
  std::string version;
  std::string notes;
  std::string date;  // as the feed gives it ("pub_date"); may be empty
  std::string url;
  std::string signature;  // the .minisig text
};

// The offer of an update feed answer (a static JSON of the updater format:
// version, notes, and per platform url and signature, or url and signature
// at the top), or nothing when it offers `current_version` or older.
std::optional<UpdateOffer> read_update_feed(const std::string& json_text, const std::string& current_version,
                                            const std::string& platform = "linux-x86_64");

// "1.2.10" > "1.2.9"; missing parts count as 0; text after a "-" is ignored.
bool version_newer(const std::string& a, const std::string& b);

}  // namespace zelko::shell
