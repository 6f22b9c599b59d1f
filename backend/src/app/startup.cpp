#include "app/startup.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/contained_file.hpp"
#include "core/held_files.hpp"
#include "core/log.hpp"
#include "core/shutdown.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "http/guard.hpp"
#include "http/server.hpp"
#include "jobs/job_registry.hpp"
#include "media/ffmpeg_tools.hpp"
#include "media/probe.hpp"
#include "music/music_library.hpp"
#include "routes/route_table.hpp"
#include "store/session_index.hpp"
#include "telemetry/gpmf_parser.hpp"

namespace zelko {

namespace {

// Many connections and child pipes at once: take every descriptor the
// system allows us.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// What processes of ours that were killed left behind: temporary files
// (in our folders and in the sessions' exports and reels folders, found
// through the index rather than by walking the media folder) and render
// job folders. Whatever a live process (zelko-ride beside us) holds stays.
void remove_leftovers(const Folders& folders, const SessionIndex& index) {
  int removed = 0;
  for (const auto& dir : {folders.app_support_root, folders.sessions_dir, folders.proxy_dir, folders.thumb_dir,
                          folders.preview_dir, folders.music_dir}) {
    removed += remove_leftover_temporary_files(dir);
  }
  const Json sessions = index.all_entries();
  for (auto it = sessions.begin(); it != sessions.end(); ++it) {
    if (!it->is_string() || !is_plain_file_name(it->get<std::string>())) continue;
    const auto folder = folders.movies_root / it->get<std::string>();
    for (const char* sub : {"exports", "reels", "reels/.base"}) {
      // Never through a link that leads out of the session's folder.
      if (const auto real = real_path_inside(folder, folder / sub)) removed += remove_leftover_temporary_files(*real);
    }
  }
  std::error_code ec;
  if (const auto shared_temp = std::filesystem::temp_directory_path(ec); !ec) removed += remove_old_gpmf_scratch(shared_temp);
  std::error_code scratch_ec;
  for (std::filesystem::directory_iterator it(folders.scratch_dir, scratch_ec), end; !scratch_ec && it != end;
       it.increment(scratch_ec)) {
    removed += remove_file_unless_held(it->path()) ? 1 : 0;
  }
  if (removed > 0) log::info("Removed {} temporary files left by an earlier run", removed);
  const int renders = remove_unheld_folders(folders.render_dir, std::chrono::seconds(0));
  if (renders > 0) log::info("Removed {} render folders left by an earlier run", renders);
}

// How long jobs get to end after a stop signal before the process exits.
constexpr std::chrono::seconds kShutdownGrace{5};

}  // namespace

// Started by the desktop shell (which names itself in ZELKO_SHELL_PID): the
// service stops as on SIGTERM when the shell ends, even when the shell is
// killed outright, and so ends its own children too.
namespace {
void end_with_the_shell() {
  const char* shell = std::getenv("ZELKO_SHELL_PID");
  if (shell == nullptr || *shell == '\0') return;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The shell may have ended before the line above.
  if (std::to_string(::getppid()) != shell) std::raise(SIGTERM);
}
}  // namespace

int run_service(const ServiceOptions& options) {
  end_with_the_shell();
  try {
    // A closed standard output must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();

    Folders folders = Folders::from_environment();
    std::filesystem::create_directories(folders.log_dir);
    SessionIndex index(folders.session_index_file);
    init_service_log(folders.log_file);

    // Before the media folders exist: a first start (no media folder yet)
    // prunes nothing.
    for (const auto& id : reconcile_index(index, folders.movies_root)) {
      log::warning("reconcile_index: pruned session {} (folder missing on disk)", id);
    }
    create_working_folders(folders);
    // What FFprobe said about each clip outlives the process: a rider
    // reopening a large folder waits for none of it again.
    try {
      keep_probes_in(private_folder(folders.cache_root / "probes"));
    } catch (const std::exception& e) {
      log::warning("Probes are kept in memory only: {}", e.what());
    }

    http::allow_development_origin(options.development);
    http::Router router;
    http::ServerOptions server_options;
    server_options.host = options.host;
    server_options.port = static_cast<std::uint16_t>(options.port);
    server_options.own_account_only = true;
    http::Server server(router, server_options);

    const FfmpegTools tools = resolve_service_tools(executable_dir());

    migrate_old_music_folder(folders.old_music_dir, folders.music_dir);
    remove_leftovers(folders, index);

    JobRegistries jobs([&server](std::function<void()> fn) { server.post(std::move(fn)); });

    ServiceContext ctx{folders, index, tools, jobs};
    register_routes(router, ctx);

    server.listen();
    server.stop_on_signals([&jobs] {
      request_shutdown();  // children are killed, transfers and waits end
      jobs.stop_all();
    });
    log::info("Zelko backend {} listening on http://{}:{}", kVersion, options.host, server.port());
    server.run();
    if (!jobs.join_until(std::chrono::steady_clock::now() + kShutdownGrace)) {
      log::warning("Jobs still running {} s after the stop signal; exiting without them", kShutdownGrace.count());
      service_log().flush();
      std::fflush(stdout);
      std::_Exit(0);
    }
    log::info("Zelko backend stopped");
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "zelko-backend: " << e.what() << "\n";
    try {
      log::error("Start-up failed: {}", e.what());
    } catch (...) {
    }
    return 1;
  }
}

}  // namespace zelko
