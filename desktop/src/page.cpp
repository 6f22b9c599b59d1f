// The window's web view: the page's events, its navigation (only the app's
// own pages stay in the window), its commands through the "zelko" message
// handler, the zelkoapp:// scheme that serves the built interface, dropped
// files and downloads.
#include <glib-unix.h>

#include <stdexcept>
#include <string>

#include "core/static_files.hpp"
#include "shell.hpp"

namespace zelko::shell {

// The one state object shared by all the shell's code, created on first use. Reaching it takes no
// lock; fields used by several threads need their own, as the port does.
Shell& shell() {
  static Shell s;
  return s;
}

std::uint16_t backend_port() {
  Shell& s = shell();
  // port_mu guards the port against a change from another thread; the value is copied out while
  // the lock is held.
  std::lock_guard lock(s.port_mu);
  return s.port;
}

// Delivers an event to the page as a "zelko-shell" DOM event. It touches WebKit and the unlocked
// queue, so it belongs on the main loop; other threads should go through on_main.
void emit_to_page(const std::string& event, const Json& payload) {
  Shell& s = shell();
  // Before the first finished load nothing in the page is listening yet, so the event is queued
  // and on_load_changed sends it later.
  if (s.view == nullptr || !s.page_loaded) {
    s.pending_events.emplace_back(event, payload);
    return;
  }
  // The JSON text is placed in the script as an object literal: a "drag-leave" event with an empty
  // payload becomes {detail: {"event":"drag-leave","payload":{}}}. Serializing it, rather than
  // joining raw strings, keeps quotes in a payload from ending the literal.
  const Json detail{{"event", event}, {"payload", payload}};
  const std::string script = "window.dispatchEvent(new CustomEvent('zelko-shell', {detail: " +
                             write_json(detail, JsonStyle::kCompactAscii) + "}));";
  // The length -1 means the script is null-terminated. With no callback given, an error thrown by
  // the script is not reported back here.
  webkit_web_view_evaluate_javascript(s.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  Shell& s = shell();
  // Must be set before the queue is drained, or emit_to_page would put each event straight back.
  s.page_loaded = true;
  // Moving the queue into a local means the loop never walks a vector that emit_to_page could
  // append to. Events go out in the order they were raised.
  auto pending = std::move(s.pending_events);
  for (auto& [name, payload] : pending) emit_to_page(name, payload);
}

// Runs `work` on the main loop (from any thread).
void on_main(std::function<void()> work) {
  // The job outlives this call, so it lives on the heap; the destroy function given to
  // g_idle_add_full deletes it once the source is removed. Even from the main thread the work runs
  // later, not inside this call.
  auto* job = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Ends the source after one run, which also triggers the delete.
        return G_SOURCE_REMOVE;
      },
      job, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

// Only the app's own pages are shown in the window and may use its commands;
// everything else opens in the default browser.
bool own_page(const std::string& uri) { return uri.rfind(kPage, 0) == 0; }

}  // namespace

// Returning FALSE leaves the decision to WebKit; TRUE means it was settled here. A followed link
// to an outside https address is ignored in the view and handed to the default application.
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
  // Only navigation within the same view is let through. A request for a new window is refused
  // even for an own page.
  if (inside && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (openable_url(uri)) {
    // A failed launch is only logged, since an exception must not pass through WebKit's C code.
    try {
      open_with_default_app(uri);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "could not open a link: %s\n", e.what());
    }
  }
  return TRUE;
}

namespace {

// Answers the page's command through its reply, now or when the command is done.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, const Json& result, const std::string& failure) {
  // An empty failure text means success, so a command that fails must give a non-empty one.
  if (!failure.empty()) {
    webkit_script_message_reply_return_error_message(reply, failure.c_str());
    return;
  }
  JSCValue* value = jsc_value_new_from_json(context, write_json(result, JsonStyle::kCompactAscii).c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace

// Takes a message of the form {"cmd": name, "args": {...}}, finds the command and answers through
// the reply. Every path returns TRUE, meaning the reply is dealt with here, at once or later.
// Exceptions become error replies the page can read.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  // The address shown is checked before the message is even parsed; it is null when nothing has
  // been loaded.
  const gchar* shown = webkit_web_view_get_uri(shell().view);
  if (shown == nullptr || !own_page(shown)) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  JSCContext* context = jsc_value_get_context(value);
  try {
    gchar* text = jsc_value_to_json(value, 0);
    // Conversion gives null for values JSON cannot express, such as undefined. Parsing "null"
    // instead leads to the ordinary "needs cmd" error.
    const Json message = parse_json(text != nullptr ? text : "null");
    g_free(text);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      throw std::runtime_error("a command needs cmd");
    }
    const std::string name = message["cmd"].get<std::string>();
    const Command* command = find_command(name);
    if (command == nullptr) throw std::runtime_error("unknown command " + name);
    const Json args = message.value("args", Json::object());
    if (command->later) {
      // Both objects are only borrowed for this call, so each gets a reference that lasts until
      // the answer. The callback releases them and must therefore run exactly once.
      webkit_script_message_reply_ref(reply);
      g_object_ref(context);
      command->later(args, [reply, context](const Json& result, const std::string& failure) {
        answer(reply, context, result, failure);
        g_object_unref(context);
        webkit_script_message_reply_unref(reply);
      });
      return TRUE;
    }
    // Runs to completion before returning, so a command that opens a dialog answers only when it
    // closes.
    answer(reply, context, command->now(args), "");
  } catch (const std::exception& e) {
    webkit_script_message_reply_return_error_message(reply, e.what());
  }
  return TRUE;
}

// Maps the request's path to a file of the built interface and answers with its whole content.
// "/my%20page.html" is looked up as "my page.html"; an invalid escape gives an empty path.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  gchar* unescaped = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
  std::string path = unescaped != nullptr ? unescaped : "";
  g_free(unescaped);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  const auto file = static_file_for(shell_interface_folder(), path);
  gchar* bytes = nullptr;
  gsize length = 0;
  // The file is read only if the lookup found one, and a failed read gets the same not-found
  // answer.
  if (!file || !g_file_get_contents(file->c_str(), &bytes, &length, nullptr)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream takes over bytes and frees them with g_free, so they must not be freed here.
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), static_content_type(*file));
  g_object_unref(stream);
}

namespace {

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  // Stopping the emission keeps WebKit's built-in drag handling from running after this handler;
  // the other drag handlers do the same.
  g_signal_stop_emission_by_name(widget, "drag-motion");
  static gint64 last = 0;
  const gint64 now = g_get_monotonic_time();
  // Times are in microseconds, so this is a gap of 0.25 s. Since `last` moves with every motion, a
  // steady drag with motions at 0, 100 and 200 ms sends one "drag-over", not three.
  if (now - last > 250000) emit_to_page("drag-over", Json::object());
  last = now;
  // The source has to be told on each motion that a copy is accepted, because accept_drops turns
  // off GTK's default answers.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-leave");
  emit_to_page("drag-leave", Json::object());
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-drop");
  // Only requests the data; it arrives afterwards in on_drag_data, which finishes the drag.
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                  gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* raw = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  // The length is negative when the transfer failed, and that case becomes an empty list.
  const std::string list = raw != nullptr && length > 0 ? std::string(reinterpret_cast<const char*>(raw), length) : "";
  const auto paths = paths_of_uri_list(list);
  emit_to_page("drag-drop", Json{{"paths", paths}});
  // Reports success only if some path was found. FALSE tells the source not to delete its data, as
  // this is a copy.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
}

// Asks where to save and returns TRUE to say the destination is settled, either by setting it or
// by cancelling the download.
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
    // The dialog has already asked about replacing an existing file; without this WebKit would
    // refuse to write over it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  g_object_unref(chooser);
  return TRUE;
}

}  // namespace

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

void accept_drops(GtkWidget* view) {
  // Removes the drop targets WebKit registered, so that only file lists are offered to the
  // handlers below.
  gtk_drag_dest_unset(view);
  GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  // With no default flags GTK does nothing by itself: the handlers must set the status, request
  // the data and finish the drag.
  gtk_drag_dest_set(view, static_cast<GtkDestDefaults>(0), &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
}

}  // namespace zelko::shell
