// The desktop shell's shared state and the few calls its parts make of each
// other. Everything here runs on the GTK main loop, except what a comment
// says otherwise; work that waits (HTTP, downloads) runs on the shell's
// background threads and comes back through on_main.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/task_group.hpp"
#include "shell_core.hpp"

namespace zelko::shell {

inline constexpr const char* kAppId = "app.zelko.Zelko";
inline constexpr const char* kPage = "zelkoapp://localhost/";

struct Shell {
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::mutex port_mu;  // the port is read by background threads
  std::uint16_t port = 0;
  BackendChild backend;
  std::filesystem::path backend_path;
  ShellSettings settings;
  std::optional<std::string> ai_key;
  bool restart_pending = false;
  bool page_loaded = false;
  std::vector<std::pair<std::string, Json>> pending_events;
  std::optional<UpdateOffer> offer;
  // Sign-in items the secret store would not keep (no secret service).
  std::map<std::string, std::string> run_secrets;
  bool relaunch = false;
  // Started by a WebDriver service ("--automation"): the view may be driven.
  bool automation = false;
  // Threads that wait on the network or the backend; stopped and joined at
  // shut-down.
  std::unique_ptr<TaskGroup> background;
};

Shell& shell();

// The backend's port (from any thread).
std::uint16_t backend_port();

// Sends `event` to the page ("zelko-shell" DOM event); held until the page
// has loaded.
void emit_to_page(const std::string& event, const Json& payload);

// Runs `work` on the main loop (from any thread).
void on_main(std::function<void()> work);

// ---- page.cpp: the window's web view and what reaches it
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer);
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer);
void on_scheme_request(WebKitURISchemeRequest* request, gpointer);
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);
// Drops are the shell's: the page gets the paths.
void accept_drops(GtkWidget* view);

// ---- commands.cpp: what the page may ask of the shell
// An answer, or a failure's message (not empty), delivered on the main loop.
using Reply = std::function<void(const Json& answer, const std::string& failure)>;
struct Command {
  std::function<Json(const Json& args)> now;                 // answered at once
  std::function<void(const Json& args, Reply reply)> later;  // answered when done
};
// The command of that name, or null.
const Command* find_command(const std::string& name);
void open_with_default_app(const std::string& target);
// Addresses the page may open in the default browser or mail program.
bool openable_url(const std::string& url);

// ---- updates.cpp
// The feed's offer for this version ({available, version, body, date}) or
// null, asked on a background thread; the offer is kept for install_update.
void check_update(const std::string& token, Reply reply);
// Downloads the offered package on a background thread (the page hears
// "Started", "Progress" and "Finished"), checks its signature and hands it to
// the system's package installer; replies null or the failure.
void install_update(Reply reply);

// ---- menu.cpp
GtkWidget* build_menu(GtkWindow* window);

// ---- window_main.cpp
// A new AI key reaches the backend by a restart, once no job runs.
void restart_backend_when_idle();

}  // namespace zelko::shell
