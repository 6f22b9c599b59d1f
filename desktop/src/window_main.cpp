// zelko: the desktop application. One GTK window with a WebKit view showing
// the built interface from the zelkoapp://localhost scheme; zelko-backend
// started beside it on a free loopback port and ended with it; the native
// commands the page calls through the "zelko" message handler; the menu;
// zelko:// links (a second launch hands its link to the running window);
// dropped files; downloads through a save dialog; updates checked against
// their signature.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/static_files.hpp"
#include "core/version.hpp"  // kVersion: the project's one version
#include "secret_store.hpp"
#include "shell_core.hpp"

namespace zelko::shell {
namespace {

constexpr const char* kAppId = "app.zelko.Zelko";
constexpr const char* kPage = "zelkoapp://localhost/";

struct Shell {
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::mutex port_mu;
  std::uint16_t port = 0;
  BackendChild backend;
  std::filesystem::path backend_path;
  ShellSettings settings;
  std::optional<std::string> ai_key;
  guint restart_timer = 0;
  bool page_loaded = false;
  std::vector<std::pair<std::string, Json>> pending_events;
  std::optional<UpdateOffer> offer;
  // Sign-in items the secret store would not keep (no secret service).
  std::map<std::string, std::string> run_secrets;
  bool relaunch = false;
  // Started by a WebDriver service ("--automation"): the view may be driven.
  bool automation = false;
};

Shell& shell() {
  static Shell s;
  return s;
}

// ----------------------------------------------------------- page events

void emit_to_page(const std::string& event, const Json& payload) {
  Shell& s = shell();
  if (s.view == nullptr || !s.page_loaded) {
    s.pending_events.emplace_back(event, payload);
    return;
  }
  const Json detail{{"event", event}, {"payload", payload}};
  const std::string script = "window.dispatchEvent(new CustomEvent('zelko-shell', {detail: " +
                             write_json(detail, JsonStyle::kCompactAscii) + "}));";
  webkit_web_view_evaluate_javascript(s.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  Shell& s = shell();
  s.page_loaded = true;
  auto pending = std::move(s.pending_events);
  for (auto& [name, payload] : pending) emit_to_page(name, payload);
}

// --------------------------------------------------------------- backend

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

// Jobs under way in the backend; 0 when it does not answer.
long running_jobs() {
  Shell& s = shell();
  HttpClientRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(s.port) + "/api/jobs";
  req.timeout = std::chrono::milliseconds(2000);
  try {
    const auto res = http_send(req);
    if (res.status != 200) return 0;
    return parse_json(res.body).value("running", 0L);
  } catch (...) {
    return 0;
  }
}

// Whether the backend answers its health route (a short, bounded ask).
bool backend_answers() {
  HttpClientRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(shell().port) + "/api/health";
  req.timeout = std::chrono::milliseconds(150);
  try {
    return http_send(req).status == 200;
  } catch (...) {
    return false;
  }
}

// The page hears "backend-restarted" once the new backend answers (or after
// 15 s, when it would not), so that what it asks next reaches it.
gboolean announce_when_ready(gpointer data) {
  auto* tries = static_cast<int*>(data);
  if (!backend_answers() && ++*tries < 150) return G_SOURCE_CONTINUE;
  delete tries;
  emit_to_page("backend-restarted", Json::object());
  return G_SOURCE_REMOVE;
}

// A new AI key reaches the backend by a restart, between jobs.
gboolean restart_when_idle(gpointer) {
  Shell& s = shell();
  if (running_jobs() > 0) return G_SOURCE_CONTINUE;
  s.restart_timer = 0;
  s.backend.stop();
  start_backend();
  g_timeout_add(100, announce_when_ready, new int(0));
  return G_SOURCE_REMOVE;
}

// ---------------------------------------------------------------- commands

void open_with_default_app(const std::string& target) {
  GError* error = nullptr;
  const gchar* argv[] = {"xdg-open", target.c_str(), nullptr};
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error(message);
  }
}

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri != nullptr ? uri : "file://" + path;
  g_free(uri);
  return out;
}

bool session_call(const char* name, const char* object, const char* interface, const char* method, GVariant* args) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error != nullptr) g_error_free(error);
    g_variant_unref(g_variant_ref_sink(args));
    return false;
  }
  GVariant* result = g_dbus_connection_call_sync(bus, name, object, interface, method, args, nullptr,
                                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, &error);
  g_object_unref(bus);
  if (result == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  g_variant_unref(result);
  return true;
}

void reveal(const std::string& path) {
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", file_uri(path).c_str());
  if (session_call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                   "ShowItems", g_variant_new("(ass)", &uris, ""))) {
    return;
  }
  try {
    open_with_default_app(std::filesystem::path(path).parent_path().string());
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("failed to reveal: ") + e.what());
  }
}

void share(const std::string& path) {
  // The desktop portal's "open with" chooser where one runs; else the folder.
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "ask", g_variant_new_boolean(TRUE));
  if (session_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.OpenURI",
                   "OpenURI", g_variant_new("(ssa{sv})", "", file_uri(path).c_str(), &options))) {
    return;
  }
  reveal(path);
}

// The feed's offer for this version ({available, version, body, date}), or
// null. The rider's access token goes along when there is one.
Json check_update(const std::string& token) {
  Shell& s = shell();
  s.offer.reset();
  if (s.settings.update_feed.empty()) return nullptr;  // this build has no update feed
  HttpClientRequest req;
  req.url = s.settings.update_feed + "?current=" + kVersion + "&target=linux";
  req.timeout = std::chrono::seconds(20);
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  const auto res = http_send(req);
  if (res.status == 204) return nullptr;
  if (res.status != 200) throw std::runtime_error("the update feed answered HTTP " + std::to_string(res.status));
  s.offer = read_update_feed(res.body, kVersion);
  if (!s.offer) return nullptr;
  return Json{{"available", true},
              {"version", s.offer->version},
              {"body", s.offer->notes},
              {"date", s.offer->date.empty() ? Json(nullptr) : Json(s.offer->date)}};
}

// Runs `work` on the main loop (from any thread).
void on_main(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void update_event(const char* name, Json data) {
  emit_to_page("update-progress", Json{{"event", name}, {"data", std::move(data)}});
}

// Downloads the offered package on a thread of its own (the page hears
// "Started", "Progress" and "Finished"), checks its signature, and hands it
// to the system's package installer. `done` runs on the main loop with the
// failure's message, or "" on success.
void install_update(std::function<void(const std::string&)> done) {
  Shell& s = shell();
  if (!s.offer) throw std::runtime_error("No update has been offered");
  const UpdateOffer offer = *s.offer;
  const std::string pubkey = s.settings.update_pubkey;
  const auto file = std::filesystem::temp_directory_path() / ("zelko-update-" + offer.version + ".deb");
  struct Watch {
    std::filesystem::path file;
    std::uintmax_t reported = 0;
    bool finished = false;
  };
  auto watch = std::make_shared<Watch>(Watch{file, 0, false});
  g_timeout_add(200, [](gpointer data) -> gboolean {
    auto* w = static_cast<std::shared_ptr<Watch>*>(data);
    if ((*w)->finished) {
      delete w;
      return G_SOURCE_REMOVE;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size((*w)->file, ec);
    if (!ec && size > (*w)->reported) {
      update_event("Progress", Json{{"chunkLength", size - (*w)->reported}});
      (*w)->reported = size;
    }
    return G_SOURCE_CONTINUE;
  }, new std::shared_ptr<Watch>(watch));
  std::thread([offer, pubkey, file, watch, done = std::move(done)] {
    std::string failure;
    try {
      std::filesystem::remove(file);
      HttpClientRequest head;
      head.method = "HEAD";
      head.url = offer.url;
      head.timeout = std::chrono::seconds(20);
      long long length = 0;
      try {
        const auto res = http_send(head);
        if (res.status == 200) length = parse_integer(res.header("content-length")).value_or(0);
      } catch (...) {
        length = 0;  // the size is only for the progress bar
      }
      on_main([length] { update_event("Started", Json{{"contentLength", length}}); });
      HttpClientRequest req;
      req.url = offer.url;
      req.timeout = std::chrono::minutes(10);
      req.response_file = file;
      const auto res = http_send(req);
      if (res.status != 200) throw std::runtime_error("the download answered HTTP " + std::to_string(res.status));
      std::ifstream in(file, std::ios::binary);
      const std::vector<unsigned char> package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      try {
        verify_minisign(package, offer.signature, pubkey);
      } catch (const UpdateRefused& e) {
        std::filesystem::remove(file);
        throw std::runtime_error(std::string("The update was not installed: ") + e.what() + ".");
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    on_main([failure, file, watch, done] {
      watch->finished = true;
      if (failure.empty()) {
        update_event("Finished", Json::object());
        try {
          open_with_default_app(file.string());  // the system's package installer
        } catch (const std::exception& e) {
          done(std::string("The installer could not be opened: ") + e.what());
          return;
        }
      }
      done(failure);
    });
  }).detach();
}

// Addresses the page may open in the default browser or mail program.
bool openable_url(const std::string& url) {
  return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0 || url.rfind("mailto:", 0) == 0;
}

// Names of sign-in items: short plain words.
std::string item_name(const std::string& name) {
  const bool plain = !name.empty() && name.size() <= 128 && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
  if (!plain) throw std::runtime_error("bad item name");
  return name;
}

// The native open dialog: several video files (or one audio file), no folders.
Json choose_files(bool audio) {
  Shell& s = shell();
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(audio ? "Add music" : "Add footage", s.window,
                                                               GTK_FILE_CHOOSER_ACTION_OPEN, "_Add", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, audio ? FALSE : TRUE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, audio ? "Audio" : "Video");
  const std::vector<std::string> video{"mp4", "MP4", "mov", "MOV", "avi", "mkv", "m4v"};
  const std::vector<std::string> music{"mp3", "MP3", "wav", "WAV", "m4a", "M4A", "flac", "FLAC", "ogg", "aac"};
  for (const auto& ext : audio ? music : video) {
    gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
  }
  gtk_file_chooser_add_filter(fc, filter);
  Json paths = Json::array();
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(fc);
    for (GSList* f = files; f != nullptr; f = f->next) {
      paths.push_back(static_cast<const char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  g_object_unref(chooser);
  return paths;
}

Json run_command(const std::string& cmd, const Json& args) {
  Shell& s = shell();
  const auto text_arg = [&](const char* name) {
    if (!args.is_object() || !args.contains(name) || !args[name].is_string()) {
      throw std::runtime_error(std::string("missing argument ") + name);
    }
    return args[name].get<std::string>();
  };
  if (cmd == "get_backend_port") {
    std::lock_guard lock(s.port_mu);
    return s.port;
  }
  if (cmd == "reveal_in_finder") {
    reveal(text_arg("path"));
    return nullptr;
  }
  if (cmd == "share_file") {
    share(text_arg("path"));
    return nullptr;
  }
  if (cmd == "set_ai_key") {
    const std::string key = text_arg("key");
    bool stored = true;
    if (key.empty()) {
      clear_ai_key();
      s.ai_key.reset();
    } else {
      stored = store_ai_key(key);
      s.ai_key = key;
    }
    if (s.restart_timer == 0) s.restart_timer = g_timeout_add(500, restart_when_idle, nullptr);
    return Json{{"stored", stored}};
  }
  if (cmd == "has_ai_key") return s.ai_key.has_value();
  if (cmd == "open_files") return choose_files(args.is_object() && args.value("kind", std::string()) == "audio");
  if (cmd == "check_update") {
    return check_update(args.is_object() && args.contains("token") && args["token"].is_string()
                            ? args["token"].get<std::string>()
                            : std::string());
  }
  if (cmd == "get_version") return kVersion;
  if (cmd == "open_url") {
    const std::string url = text_arg("url");
    if (!openable_url(url)) throw std::runtime_error("only web and mail addresses are opened");
    open_with_default_app(url);
    return nullptr;
  }
  if (cmd == "relaunch") {
    s.relaunch = true;
    g_application_quit(G_APPLICATION(s.app));
    return nullptr;
  }
  if (cmd == "secure_get") {
    const std::string name = item_name(text_arg("key"));
    if (auto kept = s.run_secrets.find(name); kept != s.run_secrets.end()) return kept->second;
    const auto value = load_secret(name);
    return value ? Json(*value) : Json(nullptr);
  }
  if (cmd == "secure_set") {
    const std::string name = item_name(text_arg("key"));
    const std::string value = text_arg("value");
    if (store_secret(name, value)) {
      s.run_secrets.erase(name);
    } else {
      s.run_secrets[name] = value;
    }
    return nullptr;
  }
  if (cmd == "secure_remove") {
    const std::string name = item_name(text_arg("key"));
    s.run_secrets.erase(name);
    clear_secret(name);
    return nullptr;
  }
  throw std::runtime_error("unknown command " + cmd);
}

// Only the app's own pages are shown in the window and may use its commands;
// everything else opens in the default browser.
bool own_page(const std::string& uri) { return uri.rfind(kPage, 0) == 0; }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's own handling (downloads among them)
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw != nullptr ? raw : "";
  // Downloads the page makes itself come as blob: and data: addresses.
  const bool inside = own_page(uri) || uri.rfind("blob:", 0) == 0 || uri.rfind("data:", 0) == 0 || uri == "about:blank";
  if (inside && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (openable_url(uri)) {
    try {
      open_with_default_app(uri);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "could not open a link: %s\n", e.what());
    }
  }
  return TRUE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  std::string cmd;
  const gchar* shown = webkit_web_view_get_uri(shell().view);
  if (shown == nullptr || !own_page(shown)) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  try {
    gchar* text = jsc_value_to_json(value, 0);
    const Json message = parse_json(text != nullptr ? text : "null");
    g_free(text);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      throw std::runtime_error("a command needs cmd");
    }
    cmd = message["cmd"].get<std::string>();
    if (cmd == "install_update") {
      // Answered when the download and checks are over.
      webkit_script_message_reply_ref(reply);
      JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
      install_update([reply, context](const std::string& failure) {
        if (failure.empty()) {
          JSCValue* none = jsc_value_new_null(context);
          webkit_script_message_reply_return_value(reply, none);
          g_object_unref(none);
        } else {
          webkit_script_message_reply_return_error_message(reply, failure.c_str());
        }
        g_object_unref(context);
        webkit_script_message_reply_unref(reply);
      });
      return TRUE;
    }
    const Json answer = run_command(cmd, message.value("args", Json::object()));
    JSCValue* result = jsc_value_new_from_json(jsc_value_get_context(value), write_json(answer, JsonStyle::kCompactAscii).c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
  } catch (const std::exception& e) {
    webkit_script_message_reply_return_error_message(reply, e.what());
  }
  return TRUE;
}

// ------------------------------------------------------ the zelkoapp scheme

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  gchar* unescaped = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
  std::string path = unescaped != nullptr ? unescaped : "";
  g_free(unescaped);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  const auto file = static_file_for(shell_interface_folder(), path);
  gchar* bytes = nullptr;
  gsize length = 0;
  if (!file || !g_file_get_contents(file->c_str(), &bytes, &length, nullptr)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), static_content_type(*file));
  g_object_unref(stream);
}

// --------------------------------------------------------------- drops

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-motion");
  static gint64 last = 0;
  const gint64 now = g_get_monotonic_time();
  if (now - last > 250000) emit_to_page("drag-over", Json::object());
  last = now;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-leave");
  emit_to_page("drag-leave", Json::object());
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-drop");
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                  gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* raw = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  const std::string list = raw != nullptr && length > 0 ? std::string(reinterpret_cast<const char*>(raw), length) : "";
  const auto paths = paths_of_uri_list(list);
  emit_to_page("drag-drop", Json{{"paths", paths}});
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
}

// ------------------------------------------------------------ downloads

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  Shell& s = shell();
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Save", s.window, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  gtk_file_chooser_set_current_name(fc, suggested != nullptr ? suggested : "download");
  if (const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) gtk_file_chooser_set_current_folder(fc, docs);
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    gchar* uri = gtk_file_chooser_get_uri(fc);
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  g_object_unref(chooser);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

// ----------------------------------------------------------------- menu

void editing(const char* command) { webkit_web_view_execute_editing_command(shell().view, command); }

GtkWidget* add_item(GtkWidget* menu, GtkAccelGroup* accel, const char* label, guint key, GdkModifierType mods,
                    GCallback on_activate) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  if (key != 0) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
  g_signal_connect(item, "activate", on_activate, nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

GtkWidget* add_menu(GtkWidget* bar, const char* title) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* top = gtk_menu_item_new_with_mnemonic(title);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  return menu;
}

void separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

GtkWidget* build_menu(GtkWindow* window) {
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accel);
  GtkWidget* bar = gtk_menu_bar_new();
  const auto ctrl = GDK_CONTROL_MASK;
  const auto none = static_cast<GdkModifierType>(0);

  GtkWidget* app = add_menu(bar, "_Zelko");
  add_item(app, accel, "About Zelko", 0, none, G_CALLBACK(+[](GtkMenuItem*, gpointer) {
             gtk_show_about_dialog(shell().window, "program-name", "Zelko", "version", kVersion, "comments",
                                   "Highlights of action-camera footage", "logo-icon-name", "zelko", nullptr);
           }));
  add_item(app, accel, "Acknowledgments\u2026", 0, none, G_CALLBACK(+[](GtkMenuItem*, gpointer) {
             emit_to_page("open-legal-notices", nullptr);
           }));
  separator(app);
  add_item(app, accel, "_Quit", GDK_KEY_q, ctrl, G_CALLBACK(+[](GtkMenuItem*, gpointer) {
             g_application_quit(G_APPLICATION(shell().app));
           }));

  GtkWidget* edit = add_menu(bar, "_Edit");
  add_item(edit, accel, "Undo", GDK_KEY_z, ctrl, G_CALLBACK(+[](GtkMenuItem*, gpointer) { editing(WEBKIT_EDITING_COMMAND_UNDO); }));
  add_item(edit, accel, "Redo", GDK_KEY_z, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK),
           G_CALLBACK(+[](GtkMenuItem*, gpointer) { editing(WEBKIT_EDITING_COMMAND_REDO); }));
  separator(edit);
  add_item(edit, accel, "Cut", GDK_KEY_x, ctrl, G_CALLBACK(+[](GtkMenuItem*, gpointer) { editing(WEBKIT_EDITING_COMMAND_CUT); }));
  add_item(edit, accel, "Copy", GDK_KEY_c, ctrl, G_CALLBACK(+[](GtkMenuItem*, gpointer) { editing(WEBKIT_EDITING_COMMAND_COPY); }));
  add_item(edit, accel, "Paste", GDK_KEY_v, ctrl, G_CALLBACK(+[](GtkMenuItem*, gpointer) { editing(WEBKIT_EDITING_COMMAND_PASTE); }));
  add_item(edit, accel, "Select All", GDK_KEY_a, ctrl,
           G_CALLBACK(+[](GtkMenuItem*, gpointer) { editing(WEBKIT_EDITING_COMMAND_SELECT_ALL); }));

  GtkWidget* view = add_menu(bar, "_View");
  add_item(view, accel, "Enter Full Screen", GDK_KEY_F11, none, G_CALLBACK(+[](GtkMenuItem*, gpointer) {
             GtkWindow* w = shell().window;
             const bool full = (gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(w))) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
             full ? gtk_window_unfullscreen(w) : gtk_window_fullscreen(w);
           }));

  GtkWidget* win = add_menu(bar, "_Window");
  add_item(win, accel, "Minimize", GDK_KEY_m, ctrl, G_CALLBACK(+[](GtkMenuItem*, gpointer) { gtk_window_iconify(shell().window); }));
  add_item(win, accel, "Zoom", 0, none, G_CALLBACK(+[](GtkMenuItem*, gpointer) {
             GtkWindow* w = shell().window;
             gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
           }));
  separator(win);
  add_item(win, accel, "Close Window", GDK_KEY_w, ctrl, G_CALLBACK(+[](GtkMenuItem*, gpointer) { gtk_window_close(shell().window); }));

  GtkWidget* help = add_menu(bar, "_Help");
  add_item(help, accel, "Zelko Help", GDK_KEY_question, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK),
           G_CALLBACK(+[](GtkMenuItem*, gpointer) {
             // The maker's website when this build names one; else the app's own help.
             const std::string& site = shell().settings.website;
             if (site.empty()) {
               emit_to_page("open-help", nullptr);
             } else {
               try {
                 open_with_default_app(site);
               } catch (...) {
               }
             }
           }));
  return bar;
}

// ---------------------------------------------------------- application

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

void create_window(GtkApplication* app) {
  Shell& s = shell();
  if (s.window != nullptr) return;
  s.window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(s.window, "Zelko");
  gtk_window_set_default_size(s.window, 1440, 900);
  GdkGeometry min{};
  min.min_width = 900;
  min.min_height = 600;
  gtk_window_set_geometry_hints(s.window, nullptr, &min, GDK_HINT_MIN_SIZE);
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

  // Drops are the shell's: the page gets the paths.
  GtkWidget* view_widget = GTK_WIDGET(s.view);
  gtk_drag_dest_unset(view_widget);
  GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_dest_set(view_widget, static_cast<GtkDestDefaults>(0), &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(view_widget, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view_widget, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view_widget, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view_widget, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);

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
  if (s.restart_timer != 0) g_source_remove(s.restart_timer);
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
  GtkApplication* app = gtk_application_new(kAppId, G_APPLICATION_HANDLES_OPEN);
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
