// Capabilities whose libraries are heavy (OpenCV, FFTW, WebRTC's audio
// processing, Cairo and Pango) are built as plugins, `zelko-<name>.so`,
// opened the first time one is needed by the helper program that does that
// work (below): the service starts with what every request needs, and a
// missing, crashing or hanging plugin fails that capability only.
//
// Each plugin exports one C function, `zelko_<name>_plugin` (a "-" in the
// name as "_"), answering a
// pointer to its table of functions (a struct of function pointers the
// caller and the plugin share through a header of ours; both are built by
// this build with the same compiler).
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/status_error.hpp"

namespace zelko {

// A capability whose plugin could not be opened; what() says which and why.
// A route answers it with 503: the service is whole but lacks that part.
struct PluginMissing : StatusError {
  explicit PluginMissing(const std::string& message) : StatusError(503, message) {}
};

// The table of plugin `name` (its symbol `zelko_<name>_plugin` called
// once), opened from $ZELKO_PLUGIN_DIR when it is set, else from the
// program's folder, then this build's backend folder. Throws PluginMissing naming `capability`
// ("Following the action") when the plugin cannot be opened or lacks its
// symbol; a failure is remembered (asked again, it throws again at once).
const void* plugin_table(const std::string& name, const std::string& capability);

// Helper programs: work whose libraries may crash, hang or keep their
// memory runs in a program of ours (`zelko-<what>`), one run per piece of
// work, so that whatever happens to it fails that capability only. A helper
// prints one JSON document on standard output and exits 0; a missing plugin
// exits kHelperPluginMissing, any other failure 1, each with its sentence
// last on standard error.

// A helper program of ours: from the program's folder, else this build's
// backend folder.
std::optional<std::filesystem::path> helper_program(const std::string& name);

// A helper exits with this when its plugin is missing.
inline constexpr int kHelperPluginMissing = 3;

// A helper that failed at its work: it crashed, ran past its time, stopped
// making progress, printed what is not its answer, or reported a failure.
// what() is a sentence naming the capability ("Following the action
// failed: the helper program stopped unexpectedly (signal 11, Segmentation
// fault)."); a route answers it with 502.
struct HelperFailed : StatusError {
  explicit HelperFailed(const std::string& message) : StatusError(502, message) {}
};

// A helper stopped on request (its cancel flag or stop_when).
struct HelperStopped : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct HelperRun {
  // Work that takes longer is taken for a hang: the helper is killed.
  std::chrono::milliseconds time_limit = std::chrono::minutes(10);
  const std::atomic<bool>* cancel = nullptr;
  std::function<bool()> stop_when;
};

// Runs helper `name` with `args` (it opens its plugins where this process
// would) and answers the JSON document it printed. Throws PluginMissing
// naming `capability` when the helper cannot be found or started, or with
// the helper's sentence when its plugin is missing; HelperStopped when
// stopped on request; HelperFailed otherwise.
Json run_helper_program(const std::string& name, const std::string& capability, const std::vector<std::string>& args,
                        const HelperRun& run = {});

// The sentence for a helper whose answer is not one: "<capability> failed:
// the helper program gave an answer that could not be read." (`why` goes to
// the log).
HelperFailed unreadable_helper_answer(const std::string& name, const std::string& capability, const std::string& why);

// run_helper_program, and what `read` makes of the answer; anything `read`
// throws on it (a missing member, a wrong type or value) is an unreadable
// answer.
template <typename Read>
auto run_helper(const std::string& name, const std::string& capability, const std::vector<std::string>& args, Read read,
                const HelperRun& run = {}) {
  const Json answer = run_helper_program(name, capability, args, run);
  try {
    return read(answer);
  } catch (const std::exception& e) {
    throw unreadable_helper_answer(name, capability, e.what());
  }
}

// A helper's main around its work: the answer `work` gives printed (compact
// JSON) and exit 0; a missing plugin exits kHelperPluginMissing with the
// sentence, another failure 1 with the reason.
int helper_main(const std::function<Json()>& work);

// A library of the system opened on first use (not linked, so that a start
// does not load it): the first of `names` that opens, kept open for the life
// of the process. Throws std::runtime_error "<what> (<short_name>) could not
// be loaded: <why>" when none does.
void* open_system_library(std::initializer_list<const char*> names, const std::string& what, const std::string& short_name);

// Symbol `name` of such a library; throws std::runtime_error "<what> lacks <name>".
void* library_symbol(void* library, const char* name, const std::string& what);

template <typename F>
void bind_symbol(void* library, const char* name, F& slot, const std::string& what) {
  slot = reinterpret_cast<F>(library_symbol(library, name, what));
}

// What such a library gives (its bound functions), loaded by the first
// get(): `load` runs once per process; when it throws, its message is kept
// and every get() answers nothing, the caller raising its own error.
template <typename T>
class LoadedOnce {
 public:
  template <typename Load>
  const T* get(Load load) {
    std::call_once(once_, [&] {
      try {
        value_ = load();
      } catch (const std::exception& e) {
        failure_ = e.what();
      }
    });
    return failure_.empty() ? &value_ : nullptr;
  }
  const std::string& failure() const { return failure_; }

 private:
  std::once_flag once_;
  T value_{};
  std::string failure_;
};

// Typed: `Table` is the plugin's table struct (one plugin per table). Once
// opened, the table is answered without a lock or a look-up (drawing asks
// for it for every picture and text it draws); until then each call asks
// plugin_table again.
template <typename Table>
const Table& plugin(const char* name, const char* capability) {
  static const Table& table = *static_cast<const Table*>(plugin_table(name, capability));
  return table;
}

}  // namespace zelko
