// What the page may ask of the shell: a table of commands by name, each
// answered at once or, when it waits on the network, later.
#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

#include "core/version.hpp"  // kVersion: the project's one version
#include "secret_store.hpp"
#include "shell.hpp"

namespace zelko::shell {

// Starts xdg-open directly with the target as a single argument, so no shell splits or expands it.
// Only a failed start throws; what xdg-open later makes of the target is not seen here.
void open_with_default_app(const std::string& target) {
  GError* error = nullptr;
  const gchar* argv[] = {"xdg-open", target.c_str(), nullptr};
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error(message);
  }
}

bool openable_url(const std::string& url) {
  return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0 || url.rfind("mailto:", 0) == 0;
}

namespace {

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // A path GLib can't turn into a URI, such as a relative one, gets the bare prefix without
  // escaping. g_free accepts the null of that case.
  std::string out = uri != nullptr ? uri : "file://" + path;
  g_free(uri);
  return out;
}

// Makes one blocking call on the session bus and reduces it to whether a reply came. Failures are
// returned, not thrown, so that the caller can go on to its fallback. Takes over a floating `args`
// on both paths.
bool session_call(const char* name, const char* object, const char* interface, const char* method, GVariant* args) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error != nullptr) g_error_free(error);
    // A new GVariant is floating and the call below would have consumed it. Without a bus nothing
    // does, so it is sunk and released here.
    g_variant_unref(g_variant_ref_sink(args));
    return false;
  }
  // NO_AUTO_START makes the call fail when nobody owns the bus name, instead of launching a
  // service. The calling thread waits for the reply, up to 3000 ms.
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
  // ShowItems takes a list of URIs and a startup id, left empty here. When the call fails, the
  // fallback opens the parent folder without pointing at the file.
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

// Names of sign-in items: short plain words.
std::string item_name(const std::string& name) {
  // An empty name, one over 128 characters or one with a space or slash throws. The cast matters
  // because isalnum is undefined for negative values, which a char from UTF-8 text can have.
  const bool plain = !name.empty() && name.size() <= 128 && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
  if (!plain) throw std::runtime_error("bad item name");
  return name;
}

// The native open dialog: several video and track files (or one audio file),
// no folders.
Json choose_files(bool audio) {
  Shell& s = shell();
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(audio ? "Add music" : "Add footage", s.window,
                                                               GTK_FILE_CHOOSER_ACTION_OPEN, "_Add", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, audio ? FALSE : TRUE);
  // The first filter added is the one the dialog starts with.
  for (const FileFilter& f : chooser_filters(audio)) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(fc, filter);
  }
  Json paths = Json::array();
  // Runs a nested main loop until the dialog closes, so other main-loop work can run in between.
  // Cancelling leaves the array empty, which is an answer and not a failure.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(fc);
    for (GSList* f = files; f != nullptr; f = f->next) {
      paths.push_back(static_cast<const char*>(f->data));
      // The names and the list are ours to free: each name once it is copied into the JSON array,
      // the list cells after the loop.
      g_free(f->data);
    }
    g_slist_free(files);
  }
  g_object_unref(chooser);
  return paths;
}

// The tests run in an order that lets args be anything, even null: object, then member, then type.
// An empty string passes, and set_ai_key takes it to mean removal.
std::string text_arg(const Json& args, const char* name) {
  if (!args.is_object() || !args.contains(name) || !args[name].is_string()) {
    throw std::runtime_error(std::string("missing argument ") + name);
  }
  return args[name].get<std::string>();
}

Json set_ai_key(const Json& args) {
  Shell& s = shell();
  const std::string key = text_arg(args, "key");
  bool stored = true;
  if (key.empty()) {
    clear_ai_key();
    s.ai_key.reset();
  } else {
    // A key the store refuses is still used for this run, as s.ai_key is set either way; `stored`
    // tells the page which case it was.
    stored = store_ai_key(key);
    s.ai_key = key;
  }
  // The backend gets the key through its environment, which is fixed when the process starts,
  // hence the restart.
  restart_backend_when_idle();
  return Json{{"stored", stored}};
}

Json secure_get(const Json& args) {
  Shell& s = shell();
  const std::string name = item_name(text_arg(args, "key"));
  // The run's copy comes first: it is there only after the store refused a write, so what the
  // store may still hold under that name is older.
  if (auto kept = s.run_secrets.find(name); kept != s.run_secrets.end()) return kept->second;
  const auto value = load_secret(name);
  return value ? Json(*value) : Json(nullptr);
}

Json secure_set(const Json& args) {
  Shell& s = shell();
  const std::string name = item_name(text_arg(args, "key"));
  const std::string value = text_arg(args, "value");
  if (store_secret(name, value)) {
    // Once the store has the value, a copy from an earlier refusal must go, or secure_get would
    // keep answering with the old one.
    s.run_secrets.erase(name);
  } else {
    s.run_secrets[name] = value;
  }
  return nullptr;
}

Json secure_remove(const Json& args) {
  Shell& s = shell();
  const std::string name = item_name(text_arg(args, "key"));
  s.run_secrets.erase(name);
  clear_secret(name);
  return nullptr;
}

Command now(std::function<Json(const Json&)> f) { return Command{std::move(f), nullptr}; }

// Built on the first call and not changed afterwards, so the pointers find_command hands out stay
// valid. Each entry sets one of Command's two functions and leaves the other null, so a caller
// must look which one is there.
const std::map<std::string, Command>& command_table() {
  static const std::map<std::string, Command> table{
      {"get_backend_port", now([](const Json&) -> Json { return backend_port(); })},
      {"get_version", now([](const Json&) -> Json { return kVersion; })},
      {"reveal_in_finder", now([](const Json& a) -> Json {
         reveal(text_arg(a, "path"));
         return nullptr;
       })},
      {"share_file", now([](const Json& a) -> Json {
         share(text_arg(a, "path"));
         return nullptr;
       })},
      {"open_files", now([](const Json& a) -> Json {
         return choose_files(a.is_object() && a.value("kind", std::string()) == "audio");
       })},
      {"open_url", now([](const Json& a) -> Json {
         const std::string url = text_arg(a, "url");
         if (!openable_url(url)) throw std::runtime_error("only web and mail addresses are opened");
         open_with_default_app(url);
         return nullptr;
       })},
      {"relaunch", now([](const Json&) -> Json {
         shell().relaunch = true;
         g_application_quit(G_APPLICATION(shell().app));
         return nullptr;
       })},
      {"set_ai_key", now(set_ai_key)},
      {"has_ai_key", now([](const Json&) -> Json { return shell().ai_key.has_value(); })},
      {"secure_get", now(secure_get)},
      {"secure_set", now(secure_set)},
      {"secure_remove", now(secure_remove)},
      {"check_update", Command{nullptr, [](const Json& a, Reply reply) {
                                 // A token that is absent or not text becomes an empty string;
                                 // unlike text_arg, this does not fail the command.
                                 check_update(a.is_object() && a.contains("token") && a["token"].is_string()
                                                  ? a["token"].get<std::string>()
                                                  : std::string(),
                                              std::move(reply));
                               }}},
      {"install_update", Command{nullptr, [](const Json&, Reply reply) { install_update(std::move(reply)); }}},
  };
  return table;
}

}  // namespace

const Command* find_command(const std::string& name) {
  const auto& table = command_table();
  const auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace zelko::shell
