/*
 * Finds, opens and caches plugins, and runs helper programs as child processes. A plugin request
 * looks in the cache under a lock; the first request for a name searches the folders, opens the
 * library and calls its entry function, and the outcome, table or failure text, is kept for later
 * requests. Helpers report a missing plugin through a reserved exit code and their last error
 * line, which the parent turns back into the same exception type. Libraries that yield a table or
 * a handle are never closed, so pointers into them stay valid.
 */
#include "core/plugin.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/folders.hpp"
#include "core/subprocess.hpp"
#include "core/text.hpp"
#include "core/log.hpp"

namespace zelko {
namespace {

// A null table means failure, and `failure` then holds the full sentence for the exception.
struct Opened {
  const void* table = nullptr;
  std::string failure;
};

std::vector<std::filesystem::path> plugin_folders() {
  std::vector<std::filesystem::path> out;
  // A set, non-empty variable replaces the other folders rather than being searched ahead of them.
  if (const char* dir = std::getenv("ZELKO_PLUGIN_DIR"); dir != nullptr && *dir != '\0') return {dir};
  if (const auto exe = executable_dir(); !exe.empty()) out.push_back(exe);
#ifdef ZELKO_PLUGIN_BUILD_DIR
  out.emplace_back(ZELKO_PLUGIN_BUILD_DIR);
#endif
  return out;
}

// Tries the folders in order and returns the first usable library. `why` keeps the reason of the
// last file that was found but failed; folders without the file leave it untouched.
Opened open(const std::string& name, const std::string& capability) {
  using Entry = const void* (*)();
  const std::string file = "zelko-" + name + ".so";
  std::string why = "not found";
  for (const auto& folder : plugin_folders()) {
    const auto path = folder / file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    // RTLD_NOW resolves every function at once, so a missing dependency shows up here and not in
    // the middle of a later call. RTLD_LOCAL keeps the plugin's symbols from serving libraries
    // loaded afterwards.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* error = ::dlerror();
      why = error != nullptr ? error : "it could not be opened";
      continue;
    }
    std::string symbol = "zelko_" + name + "_plugin";
    // A C symbol cannot contain a hyphen: the name "a-b" gives the file zelko-a-b.so and the
    // symbol zelko_a_b_plugin.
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

// Does not consult ZELKO_PLUGIN_DIR; that variable moves plugins, not helpers.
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

std::string run_helper_program(const std::string& name, const std::string& capability, const std::vector<std::string>& args) {
  const auto helper = helper_program(name);
  if (!helper) throw PluginMissing(capability + " is not available: " + name + " could not be found.");
  std::vector<std::string> argv{helper->string()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.timeout = std::chrono::minutes(10);
  // Children get only the variables they need; the helper opens its
  // plugins where this process would.
  if (const char* dir = std::getenv("ZELKO_PLUGIN_DIR"); dir != nullptr) options.env_overrides["ZELKO_PLUGIN_DIR"] = dir;
  const RunResult r = run_process(argv, options);
  // Its last line says why (log lines may come before it).
  if (r.exit_code == kHelperPluginMissing) throw PluginMissing(last_line(r.err));
  // Stays after the exit code test above, so that a missing plugin keeps its own exception type.
  if (!r.ok()) throw std::runtime_error(name + " failed: " + last_line(r.err_tail(400)));
  return r.out;
}

int helper_main(const std::function<int()>& work) {
  try {
    // The PluginMissing handler must stay ahead of the general one, which would turn its exit code
    // into 1. Each message goes out as the last line, where the parent looks for it.
    return work();
  } catch (const PluginMissing& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return kHelperPluginMissing;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

void* open_system_library(std::initializer_list<const char*> names, const std::string& what, const std::string& short_name) {
  for (const char* name : names) {
    if (void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL); library != nullptr) return library;
  }
  // Describes the last name tried, as each failed dlopen replaces the text of the one before.
  const char* why = ::dlerror();
  throw std::runtime_error(what + " (" + short_name + ") could not be loaded: " + (why != nullptr ? why : "not found"));
}

void* library_symbol(void* library, const char* name, const std::string& what) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) throw std::runtime_error(what + " lacks " + name);
  return symbol;
}

// The lock is held while a plugin opens, so two threads cannot open the same one twice; requests
// for other plugins wait meanwhile. The returned pointer is used without the lock, which works
// because entries are never removed or changed.
const void* plugin_table(const std::string& name, const std::string& capability) {
  static std::mutex mu;
  static std::map<std::string, Opened> opened;
  std::lock_guard lock(mu);
  auto it = opened.find(name);
  if (it == opened.end()) it = opened.emplace(name, open(name, capability)).first;
  if (it->second.table == nullptr) throw PluginMissing(it->second.failure);
  return it->second.table;
}

}  // namespace zelko
