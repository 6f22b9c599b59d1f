/*
 * Finds and loads plugin libraries, runs helper programs as child processes, and turns what goes
 * wrong into sentences that can be shown. `plugin_table` keeps the outcome of `open` for each
 * name. `run_helper_program` and `helper_main` are the two ends of one exchange: the child writes
 * a JSON answer to standard output, or a reason to standard error with an exit status, and the
 * parent reads both back. The status `kHelperPluginMissing` carries a PluginMissing from the child
 * to the parent.
 */
#include "core/plugin.hpp"

#include <dlfcn.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "core/folders.hpp"
#include "core/subprocess.hpp"
#include "core/text.hpp"
#include "core/log.hpp"

namespace zelko {
namespace {

struct Opened {
  const void* table = nullptr;
  std::string failure;
};

std::vector<std::filesystem::path> plugin_folders() {
  std::vector<std::filesystem::path> out;
  // When set and not empty, this folder replaces the others instead of being searched before them.
  if (const char* dir = std::getenv("ZELKO_PLUGIN_DIR"); dir != nullptr && *dir != '\0') return {dir};
  if (const auto exe = executable_dir(); !exe.empty()) out.push_back(exe);
#ifdef ZELKO_PLUGIN_BUILD_DIR
  out.emplace_back(ZELKO_PLUGIN_BUILD_DIR);
#endif
  return out;
}

Opened open(const std::string& name, const std::string& capability) {
  using Entry = const void* (*)();
  const std::string file = "zelko-" + name + ".so";
  // Holds the last failure met. Folders without the file leave it alone, so a library that was
  // found but would not load is still reported after a later folder has none.
  std::string why = "not found";
  for (const auto& folder : plugin_folders()) {
    const auto path = folder / file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    // RTLD_NOW makes a library with unresolved functions fail here, where the next folder can be
    // tried, not at a later call. RTLD_LOCAL keeps its symbols from serving other libraries.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* error = ::dlerror();
      why = error != nullptr ? error : "it could not be opened";
      continue;
    }
    // A C name cannot hold a hyphen: the name "a-b" gives the file zelko-a-b.so and the symbol
    // zelko_a_b_plugin.
    std::string symbol = "zelko_" + name + "_plugin";
    std::replace(symbol.begin(), symbol.end(), '-', '_');
    void* entry = ::dlsym(library, symbol.c_str());
    if (entry == nullptr) {
      why = path.string() + " lacks " + symbol;
      ::dlclose(library);
      continue;
    }
    log::info("[plugin] {} loaded from {}", file, path.string());
    // The library stays open for the life of the process.
    return {reinterpret_cast<Entry>(entry)(), ""};
  }
  return {nullptr, capability + " is not available: " + file + " could not be loaded (" + why + ")."};
}

}  // namespace

// ZELKO_PLUGIN_DIR is not looked at here; it moves plugins, not helper programs.
std::optional<std::filesystem::path> helper_program(const std::string& name) {
  std::vector<std::filesystem::path> folders;
  if (const auto exe = executable_dir(); !exe.empty()) folders.push_back(exe);
#ifdef ZELKO_PLUGIN_BUILD_DIR
  folders.emplace_back(ZELKO_PLUGIN_BUILD_DIR);
#endif
  for (const auto& folder : folders) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(folder / name, ec)) return folder / name;
  }
  return std::nullopt;
}

namespace {

// More than any helper's answer: one that goes on is not an answer.
constexpr std::size_t kMaxHelperAnswerBytes = 64 * 1024 * 1024;

struct AnswerTooLong : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string duration_words(std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  // Rounded to the nearest minute: 149 seconds gives "2 minutes", 150 gives "3 minutes". Below 120
  // it stays in seconds, so "1 minutes" cannot occur.
  if (seconds >= 120) return fmt::format("{} minutes", (seconds + 30) / 60);
  return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
}

// The helper's own last line, fit to be shown: control characters blanked,
// at most 300 characters, ending as a sentence does.
std::string reason_of(const RunResult& r) {
  std::string line = last_line(r.err_tail(400));
  for (char& c : line) {
    // Bytes of 0x80 and above are left alone, so UTF-8 characters stay whole.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  line = std::string(trim(line));
  if (line.size() > 300) {
    const size_t space = line.rfind(' ', 300);
    // Cuts at the last space up to position 300, unless that would drop more than 100 bytes: a
    // space at 290 cuts there, one at 150 is ignored and the cut is at 300. Only the second case
    // can fall inside a character, which the loop below steps back from.
    size_t cut = space == std::string::npos || space < 200 ? 300 : space;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    line = line.substr(0, cut) + "...";
  }
  // An empty line stays empty; `failure_sentence` takes that as no reason given.
  if (!line.empty() && std::string_view(".!?").find(line.back()) == std::string_view::npos) line += '.';
  return line;
}

std::string failure_sentence(const std::string& capability, const RunResult& r, std::chrono::milliseconds limit) {
  const std::string failed = capability + " failed: ";
  // Timeout and stall are asked before the signal, so a result that carries both is explained by
  // the limit and not as an unexpected stop.
  if (r.timed_out) return failed + "the helper program took longer than " + duration_words(limit) + " and was stopped.";
  if (r.stalled) return failed + "the helper program stopped making progress and was stopped.";
  if (r.term_signal != 0) {
    const char* what = ::sigdescr_np(r.term_signal);
    return failed + fmt::format("the helper program stopped unexpectedly (signal {}{}).", r.term_signal,
                                what != nullptr ? std::string(", ") + what : "");
  }
  const std::string reason = reason_of(r);
  if (!reason.empty()) return failed + reason;
  return failed + fmt::format("the helper program ended with status {} without saying why.", r.exit_code);
}

}  // namespace

// Returns the exception for the caller to throw. The detail goes to the log only; the sentence
// shown stays general.
HelperFailed unreadable_helper_answer(const std::string& name, const std::string& capability, const std::string& why) {
  log::warning("[helper] {} gave an answer that could not be read: {}", name, why);
  return HelperFailed(capability + " failed: the helper program gave an answer that could not be read.");
}

Json run_helper_program(const std::string& name, const std::string& capability, const std::vector<std::string>& args,
                        const HelperRun& run) {
  const auto helper = helper_program(name);
  if (!helper) throw PluginMissing(capability + " is not available: " + name + " could not be found.");
  std::vector<std::string> argv{helper->string()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.timeout = run.time_limit;
  options.cancel = run.cancel;
  options.stop_when = run.stop_when;
  // Children get only the variables they need; the helper opens its
  // plugins where this process would.
  if (const char* dir = std::getenv("ZELKO_PLUGIN_DIR"); dir != nullptr) options.env_overrides["ZELKO_PLUGIN_DIR"] = dir;
  std::string out;
  options.on_stdout = [&out](std::string_view chunk) {
    // Checked before appending, so `out` never grows past the limit. The exception is caught
    // around `run_process` below, apart from the failures to start.
    if (out.size() + chunk.size() > kMaxHelperAnswerBytes) throw AnswerTooLong("more than 64 MB on standard output");
    out.append(chunk);
  };
  RunResult r;
  try {
    r = run_process(argv, options);
  } catch (const ProcessStartError& e) {
    throw PluginMissing(capability + " is not available: " + e.what() + ".");
  } catch (const AnswerTooLong& e) {
    throw unreadable_helper_answer(name, capability, e.what());
  }
  // Asked before the exit status, so a run stopped on request is not reported as a failure.
  if (r.cancelled) throw HelperStopped(capability + " was stopped.");
  // Its last line says why (log lines may come before it).
  if (r.exit_code == kHelperPluginMissing) {
    const std::string why = last_line(r.err);
    throw PluginMissing(why.empty() ? capability + " is not available." : why);
  }
  if (!r.ok()) {
    const std::string sentence = failure_sentence(capability, r, run.time_limit);
    log::warning("[helper] {}: {}\n{}", name, sentence, r.err_tail(2000));
    throw HelperFailed(sentence);
  }
  try {
    // Success needs a readable answer as well as a good status: empty output or nesting beyond the
    // default depth limit ends in the handler below.
    return parse_json(out);
  } catch (const std::exception& e) {
    throw unreadable_helper_answer(name, capability, e.what());
  }
}

int helper_main(const std::function<Json()>& work) {
  try {
    // The whole text is made before the first byte is written, so work that throws leaves standard
    // output empty.
    const std::string out = write_json(work(), JsonStyle::kCompactAscii);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Output may sit in the buffer until now, so a full disk or closed pipe can show only here.
    // Nothing is printed then, and the parent reports status 1 "without saying why".
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const PluginMissing& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return kHelperPluginMissing;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

// Names are tried in the given order and the first that loads wins. If none does, dlerror tells of
// the last one tried. The handle is left open for the caller.
void* open_system_library(std::initializer_list<const char*> names, const std::string& what, const std::string& short_name) {
  for (const char* name : names) {
    if (void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL); library != nullptr) return library;
  }
  const char* why = ::dlerror();
  throw std::runtime_error(what + " (" + short_name + ") could not be loaded: " + (why != nullptr ? why : "not found"));
}

void* library_symbol(void* library, const char* name, const std::string& what) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) throw std::runtime_error(what + " lacks " + name);
  return symbol;
}

const void* plugin_table(const std::string& name, const std::string& capability) {
  static std::mutex mu;
  static std::map<std::string, Opened> opened;
  // Held while the library loads, so two threads asking for the same plugin load it once; requests
  // for other plugins wait meanwhile.
  std::lock_guard lock(mu);
  auto it = opened.find(name);
  // Failures are kept as well: a plugin missing at the first request stays missing until the
  // process restarts, and its sentence names the capability given then.
  if (it == opened.end()) it = opened.emplace(name, open(name, capability)).first;
  if (it->second.table == nullptr) throw PluginMissing(it->second.failure);
  return it->second.table;
}

}  // namespace zelko
