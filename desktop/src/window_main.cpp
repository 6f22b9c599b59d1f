// zelko: the desktop application. One GTK window with a WebKit view showing
// the built interface from the zelkoapp://localhost scheme (page.cpp);
// zelko-backend started beside it on a free loopback port and ended with
// it; zelko:// links (a second launch hands its link to the running
// window). The page's commands live in commands.cpp, the menu in menu.cpp
// and updates in updates.cpp.
#include <glib-unix.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "core/atomic_file.hpp"
#include "core/http_client.hpp"
#include "core/shutdown.hpp"
#include "secret_store.hpp"
#include "shell.hpp"

namespace zelko::shell {
namespace {

void start_backend() {
  Shell& s = shell();
  std::uint16_t port = 0;
  {
    std::lock_guard lock(s.port_mu);
    port = s.port;
  }
  std::error_code ec;
  if (!std::filesystem::exists(s.backend_path, ec)) {
    std::fprintf(stderr, "Sidecar not found at \"%s\" (dev mode \u2014 run backend on port %u)\n", s.backend_path.c_str(),
                 port);
    return;
  }
  try {
    s.backend.start(s.backend_path, port, child_environment(current_environment(), s.settings, ::getpid(), s.ai_key));
    std::printf("zelko-backend sidecar started on port %u from \"%s\"\n", port, s.backend_path.c_str());
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to spawn sidecar: %s\n", e.what());
  }
}

// Jobs under way in the backend; 0 when it does not answer. Runs on a
// background thread.
long running_jobs() {
  HttpClientRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(backend_port()) + "/api/jobs";
  req.timeout = std::chrono::milliseconds(2000);
  try {
    const auto res = http_send(req);
    if (res.status != 200) return 0;
    return parse_json(res.body).value("running", 0L);
  } catch (const std::exception&) {
    return 0;
  }
}

// Whether the backend answers its health route (a short, bounded ask). Runs
// on a background thread.
bool backend_answers() {
  HttpClientRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(backend_port()) + "/api/health";
  req.timeout = std::chrono::milliseconds(150);
  try {
    return http_send(req).status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

// Sleeps in short steps; false when a stop came first.
bool pause(std::stop_token stop, std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !stop.stop_requested();
}

// The page hears "backend-restarted" once the new backend answers (or after
// 15 s, when it would not), so that what it asks next reaches it.
void announce_when_ready() {
  shell().background->spawn("backend health", [](std::stop_token stop) {
    for (int tries = 0; tries < 150 && !backend_answers(); ++tries) {
      if (!pause(stop, std::chrono::milliseconds(100))) return;
    }
    on_main([] { emit_to_page("backend-restarted", Json::object()); });
  });
}

}  // namespace

void restart_backend_when_idle() {
  Shell& s = shell();
  if (s.restart_pending) return;  // the coming restart takes the newest key
  s.restart_pending = true;
  s.background->spawn("backend restart", [](std::stop_token stop) {
    while (running_jobs() > 0) {
      if (!pause(stop, std::chrono::milliseconds(500))) return;
    }
    on_main([] {
      Shell& now = shell();
      now.restart_pending = false;
      now.backend.stop();
      start_backend();
      announce_when_ready();
    });
  });
}

namespace {

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "zelko");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                     return shell().view;
                   }),
                   nullptr);
}

// The rider's window size, kept between runs.
std::filesystem::path window_size_file() {
  return std::filesystem::path(g_get_user_config_dir()) / "Zelko" / "window.ini";
}

std::optional<WindowSize> remembered_window_size() {
  GKeyFile* file = g_key_file_new();
  std::optional<WindowSize> size;
  if (g_key_file_load_from_file(file, window_size_file().c_str(), G_KEY_FILE_NONE, nullptr)) {
    GError* error = nullptr;
    const int width = g_key_file_get_integer(file, "window", "width", &error);
    const int height = error == nullptr ? g_key_file_get_integer(file, "window", "height", &error) : 0;
    if (error == nullptr && width > 0 && height > 0) size = WindowSize{width, height};
    if (error != nullptr) g_error_free(error);
  }
  g_key_file_free(file);
  return size;
}

void remember_window_size(WindowSize size) {
  GKeyFile* file = g_key_file_new();
  g_key_file_set_integer(file, "window", "width", size.width);
  g_key_file_set_integer(file, "window", "height", size.height);
  gsize length = 0;
  gchar* text = g_key_file_to_data(file, &length, nullptr);
  g_key_file_free(file);
  try {
    std::filesystem::create_directories(window_size_file().parent_path());
    write_file_atomically(window_size_file(), std::string_view(text, length));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Could not keep the window size: %s\n", e.what());
  }
  g_free(text);
}

// The size the rider gives the window (not a maximised or full-screen one),
// kept when the app ends.
std::optional<WindowSize> last_window_size;

gboolean on_window_configured(GtkWidget* widget, GdkEvent*, gpointer) {
  const GdkWindow* gdk = gtk_widget_get_window(widget);
  const auto state = gdk != nullptr ? gdk_window_get_state(const_cast<GdkWindow*>(gdk)) : GdkWindowState{};
  if ((state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) == 0) {
    WindowSize size;
    gtk_window_get_size(GTK_WINDOW(widget), &size.width, &size.height);
    last_window_size = size;
  }
  return FALSE;
}

// The work area of the monitor the window opens on (the primary one, else
// the first), or nothing without a monitor.
std::optional<GdkRectangle> opening_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return area;
}

void size_window(GtkWindow* window) {
  const auto area = opening_work_area();
  const WindowSize work = area ? WindowSize{area->width, area->height} : kDefaultWindowSize;
  const WindowSize size = first_window_size(remembered_window_size(), work);
  const WindowSize least = smallest_window_size(work);
  gtk_window_set_default_size(window, size.width, size.height);
  GdkGeometry min{};
  min.min_width = least.width;
  min.min_height = least.height;
  gtk_window_set_geometry_hints(window, nullptr, &min, GDK_HINT_MIN_SIZE);
  if (area) gtk_window_move(window, area->x + (area->width - size.width) / 2, area->y + (area->height - size.height) / 2);
  std::printf("[shell] window %dx%d in a work area of %dx%d\n", size.width, size.height, work.width, work.height);
  std::fflush(stdout);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_window_configured), nullptr);
}

void create_window(GtkApplication* app) {
  Shell& s = shell();
  if (s.window != nullptr) return;
  s.window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(s.window, "Zelko");
  size_window(s.window);
  gtk_window_set_icon_name(s.window, "zelko");

  WebKitWebContext* context = webkit_web_context_new();
  if (s.automation) {
    // Only when a WebDriver service started us: it drives this one window.
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  webkit_web_context_register_uri_scheme(context, "zelkoapp", on_scheme_request, nullptr, nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "zelko", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::zelko", G_CALLBACK(on_script_message), nullptr);
  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "is-controlled-by-automation", s.automation ? TRUE : FALSE, nullptr));
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(s.view);
  // The page's console lines are the shell's diagnostics on standard output.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  GdkRGBA black{0.04, 0.04, 0.04, 1.0};
  webkit_web_view_set_background_color(s.view, &black);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  GtkWidget* view_widget = GTK_WIDGET(s.view);
  accept_drops(view_widget);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), build_menu(s.window), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), view_widget, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(s.window), box);
  webkit_web_view_load_uri(s.view, kPage);
  gtk_widget_show_all(GTK_WIDGET(s.window));
}

void on_startup(GApplication*, gpointer) {
  Shell& s = shell();
  // The menu bar in the interface's dark colours.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  s.background = std::make_unique<TaskGroup>("shell");
  s.settings = build_settings();
  s.ai_key = load_ai_key();
  try {
    const std::uint16_t port = choose_backend_port();
    std::lock_guard lock(s.port_mu);
    s.port = port;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::exit(1);
  }
  try {
    s.backend_path = executable_folder() / "zelko-backend";
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::exit(1);
  }
  start_backend();
}

void on_activate(GtkApplication* app, gpointer) {
  create_window(app);
  gtk_window_present(shell().window);
}

void on_open(GApplication* app, GFile** files, gint count, const gchar*, gpointer) {
  create_window(GTK_APPLICATION(app));
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    const std::string link = uri != nullptr ? uri : "";
    g_free(uri);
    if (link.rfind("zelko:", 0) == 0) {
      // Sign-in links carry codes and tokens: only the place is logged.
      std::printf("[shell] deep link %s\n", link.substr(0, link.find_first_of("?#")).c_str());
      std::fflush(stdout);
      emit_to_page("deep-link", Json{{"url", link}});
    }
  }
  gtk_window_present(shell().window);
}

void on_shutdown(GApplication*, gpointer) {
  Shell& s = shell();
  if (last_window_size) remember_window_size(*last_window_size);
  // Waits and transfers under way end now; their threads are joined.
  request_shutdown();
  s.background->request_stop();
  s.background->join();
  s.backend.stop();
}

gboolean on_stop_signal(gpointer app) {
  g_application_quit(G_APPLICATION(app));
  return G_SOURCE_REMOVE;
}

}  // namespace
}  // namespace zelko::shell

int main(int argc, char** argv) {
  using namespace zelko::shell;
  // "--automation" (from a WebDriver service) is ours, not GApplication's.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--automation") {
      shell().automation = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  // One window per user: a second launch hands its links to the first. An
  // instance a WebDriver service starts is its own, so that one left behind
  // by an earlier session can never take a new session's launch.
  const auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                                    (shell().automation ? G_APPLICATION_NON_UNIQUE : 0));
  GtkApplication* app = gtk_application_new(kAppId, flags);
  shell().app = app;
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), nullptr);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  g_signal_connect(app, "open", G_CALLBACK(on_open), nullptr);
  g_signal_connect(app, "shutdown", G_CALLBACK(on_shutdown), nullptr);
  g_unix_signal_add(SIGTERM, on_stop_signal, app);
  g_unix_signal_add(SIGINT, on_stop_signal, app);
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  if (shell().relaunch) {
    // A new start of the installed program, in place of this one.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    execv(self.c_str(), argv);
    std::perror("relaunch failed");
  }
  return status;
}
