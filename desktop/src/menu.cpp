// The window's menu bar: the app, editing, view, window and help menus.
#include <string>

#include "core/version.hpp"  // kVersion: the project's one version
#include "shell.hpp"

namespace zelko::shell {
namespace {

// Acts on the web view's current selection or focused field. The view is looked up at the moment
// of the click, not when the menu is built.
void editing(const char* command) { webkit_web_view_execute_editing_command(shell().view, command); }

// Builds one entry and ties its shortcut to the same "activate" signal as a click, so both run the
// same callback. A key of 0 means no shortcut. The callback gets no user data, so every handler
// reaches its state through shell().
GtkWidget* add_item(GtkWidget* menu, GtkAccelGroup* accel, const char* label, guint key, GdkModifierType mods,
                    GCallback on_activate) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  if (key != 0) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
  g_signal_connect(item, "activate", on_activate, nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

// Returns the inner menu, not the title item, because that is what add_item and separator append
// to.
GtkWidget* add_menu(GtkWidget* bar, const char* title) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* top = gtk_menu_item_new_with_mnemonic(title);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  return menu;
}

void separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

}  // namespace

// Menus and entries appear in the order they are appended. The caller receives the bar and has to
// place it in the window itself.
GtkWidget* build_menu(GtkWindow* window) {
  GtkAccelGroup* accel = gtk_accel_group_new();
  // Without attaching the group to the window, the shortcuts would be displayed but key presses
  // would not reach them.
  gtk_window_add_accel_group(window, accel);
  GtkWidget* bar = gtk_menu_bar_new();
  const auto ctrl = GDK_CONTROL_MASK;
  const auto none = static_cast<GdkModifierType>(0);

  GtkWidget* app = add_menu(bar, "_Zelko");
  // The unary + turns the captureless lambda into a plain function pointer, which G_CALLBACK can
  // cast. For the same reason no handler can capture `window` or other locals.
  add_item(app, accel, "About Zelko", 0, none, G_CALLBACK(+[](GtkMenuItem*, gpointer) {
             // The arguments are name and value pairs, and the closing nullptr ends the list; a
             // new property must be added as a pair before it.
             gtk_show_about_dialog(shell().window, "program-name", "Zelko", "version", kVersion, "comments",
                                   "Highlights of action-camera footage", "logo-icon-name", "zelko", nullptr);
           }));
  add_item(app, accel, "Acknowledgments\u2026", 0, none, G_CALLBACK(+[](GtkMenuItem*, gpointer) {
             // The page shows the notices; if it has not loaded yet, emit_to_page queues the
             // event.
             emit_to_page("open-legal-notices", nullptr);
           }));
  separator(app);
  add_item(app, accel, "_Quit", GDK_KEY_q, ctrl, G_CALLBACK(+[](GtkMenuItem*, gpointer) {
             g_application_quit(G_APPLICATION(shell().app));
           }));

  GtkWidget* edit = add_menu(bar, "_Edit");
  add_item(edit, accel, "Undo", GDK_KEY_z, ctrl, G_CALLBACK(+[](GtkMenuItem*, gpointer) { editing(WEBKIT_EDITING_COMMAND_UNDO); }));
  // Shares the z key with Undo and differs only by Shift. Combining two enum values with | gives
  // an int in C++, hence the cast.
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
             // The state is read from the GDK window on each use rather than remembered, so the
             // toggle stays right when the window manager changed it. The window must be realized,
             // or gtk_widget_get_window returns null.
             const bool full = (gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(w))) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
             full ? gtk_window_unfullscreen(w) : gtk_window_fullscreen(w);
           }));

  GtkWidget* win = add_menu(bar, "_Window");
  add_item(win, accel, "Minimize", GDK_KEY_m, ctrl, G_CALLBACK(+[](GtkMenuItem*, gpointer) { gtk_window_iconify(shell().window); }));
  add_item(win, accel, "Zoom", 0, none, G_CALLBACK(+[](GtkMenuItem*, gpointer) {
             GtkWindow* w = shell().window;
             // Toggles in the same manner, from the window's present state.
             gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
           }));
  separator(win);
  // Goes through the window's ordinary close request, as its close button does, whereas Quit stops
  // the application directly.
  add_item(win, accel, "Close Window", GDK_KEY_w, ctrl, G_CALLBACK(+[](GtkMenuItem*, gpointer) { gtk_window_close(shell().window); }));

  GtkWidget* help = add_menu(bar, "_Help");
  add_item(help, accel, "Zelko Help", GDK_KEY_question, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK),
           G_CALLBACK(+[](GtkMenuItem*, gpointer) {
             // The maker's website when this build names one; else the app's own help.
             const std::string& site = shell().settings.website;
             if (site.empty()) {
               emit_to_page("open-help", nullptr);
             } else {
               // open_with_default_app throws when the launch fails, and an exception must not
               // unwind through GTK's C code. A failure here therefore ends silently.
               try {
                 open_with_default_app(site);
               } catch (...) {
               }
             }
           }));
  return bar;
}

}  // namespace zelko::shell
