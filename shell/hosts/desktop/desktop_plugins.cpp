/*
 * Carries out the calls a page makes on the desktop host. call_plugin checks the grant, then
 * compares plug-in and command names in order until a branch takes the call and answers through
 * `reply`. Most branches answer before call_plugin returns; http and updater work moves to the
 * async pool and posts its answer back to the main thread, and a file dialog answers from its
 * response signal. Arguments are read through str_arg and bool_arg, so a missing or mistyped value
 * arrives as an empty string or false and not as an error.
 */
#include "shell/hosts/desktop/desktop_plugins.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/mutex.h"
#include "base/test_switches.h"
#include "config/http_plugin.h"
#include "config/updater.h"
#include "shell/config.h"
#include "shell/hosts/desktop/autostart.h"
#include "shell/hosts/desktop/desktop_links.h"
#include "shell/log.h"
#include "shell/runtime.h"

namespace varnel::desktop {
namespace {

using json = nlohmann::ordered_json;

// find gives end() when `args` is not an object, so null or a list reads as an empty string too.
std::string str_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Strict about the type: the number 1 and the string "true" both count as false.
bool bool_arg(const json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// A missing or non-array `filters` adds nothing, and entries of the wrong type are skipped one by
// one. {name: "Books", extensions: ["epub"]} becomes one filter with the patterns *.epub and
// *.EPUB.
void add_filters(GtkFileChooser* chooser, const json& args) {
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, str_arg(f, "name").c_str());
    if (auto ex = f.find("extensions"); ex != f.end() && ex->is_array()) {
      for (const auto& e : *ex) {
        if (!e.is_string()) continue;
        std::string pat = "*." + e.get<std::string>();
        gtk_file_filter_add_pattern(filter, pat.c_str());
        // Patterns match case-sensitively; offer the upper-case form too.
        for (auto& c : pat) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        gtk_file_filter_add_pattern(filter, pat.c_str());
      }
    }
    // The chooser takes over the filter's floating reference, so there is nothing to unref here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// What one dialog needs until its response. file_dialog makes it with new and on_dialog_response
// deletes it, dropping the reference in `dialog` as well.
struct DialogJob {
  GtkFileChooserNative* dialog;
  bool multiple;
  PluginReply reply;
};

// `out` stays null for any response but accept, which is how a cancel reaches the page. With
// `multiple` the answer is a list even for a single file, otherwise a plain string.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* job = static_cast<DialogJob*>(data);
  json out = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (job->multiple) {
      out = json::array();
      // The list and the names in it belong to the caller: a name is freed once push_back has
      // copied it, the list after the loop.
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* l = files; l; l = l->next) {
        out.push_back(static_cast<char*>(l->data));
        g_free(l->data);
      }
      g_slist_free(files);
    } else if (char* f = gtk_file_chooser_get_filename(chooser)) {
      out = f;
      g_free(f);
    }
  }
  // The reply is stored inside the job, so it has to run before the delete.
  job->reply(out);
  g_object_unref(job->dialog);
  delete job;
}

// Returns once the dialog is shown; `reply` waits in the job for the response signal. A save
// ignores `directory` and `multiple`.
void file_dialog(GtkWindow* window, const std::string& cmd, const json& args, PluginReply reply) {
  bool save = cmd == "save";
  bool directory = !save && bool_arg(args, "directory");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = str_arg(args, "title");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), window, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  bool multiple = !save && bool_arg(args, "multiple");
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (std::string def = str_arg(args, "defaultPath"); !def.empty()) {
    std::error_code ec;
    // An existing folder is opened as it stands. Otherwise "/books/a.epub" opens /books and, for a
    // save, also fills in the name a.epub; a bare "a.epub" has no parent, so only the name is
    // used. The error code form keeps an unreadable path from throwing.
    if (std::filesystem::is_directory(def, ec)) {
      gtk_file_chooser_set_current_folder(chooser, def.c_str());
    } else {
      std::filesystem::path p(def);
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  }
  add_filters(chooser, args);
  auto* job = new DialogJob{dialog, multiple, std::move(reply)};
  // Connected before the dialog is shown, so that no response can come without a handler to answer
  // it and free the job.
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), job);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Runs from the main loop after the caller has already answered, so a failed launch reaches the
// log and not the page.
void on_launched(GObject*, GAsyncResult* res, gpointer) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(res, &err)) {
    log_line("Opener", std::string("no handler took the link: ") + (err ? err->message : "unknown"));
    g_clear_error(&err);
  }
}

Result<json> reveal(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p(path);
  if (path.empty() || !std::filesystem::exists(p, ec)) return fail("Not found: " + path);
  std::filesystem::path folder = std::filesystem::is_directory(p, ec) ? p : p.parent_path();
  GFile* f = g_file_new_for_path(folder.c_str());
  char* uri = g_file_get_uri(f);
  g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, on_launched, nullptr);
  g_free(uri);
  g_object_unref(f);
  return json(nullptr);
}

// The link names the running binary by its full path; when it cannot be read, the bare program
// name is used.
std::filesystem::path own_program() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("varnel") : p;
}

// Queries return their value from inside the chain, while commands that act fall through to the
// null at the end. A widget has a GdkWindow only once realized; before that `state` is 0 and
// is_fullscreen answers false.
Result<json> window_call(GtkWindow* w, const std::string& cmd, const json& args) {
  if (!w) return fail("The window is gone.");
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  GdkWindowState state = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
  if (cmd == "minimize") {
    gtk_window_iconify(w);
  } else if (cmd == "maximize") {
    gtk_window_maximize(w);
  } else if (cmd == "unmaximize") {
    gtk_window_unmaximize(w);
  } else if (cmd == "toggle_maximize") {
    if (gtk_window_is_maximized(w))
      gtk_window_unmaximize(w);
    else
      gtk_window_maximize(w);
  } else if (cmd == "is_maximized") {
    return json(static_cast<bool>(gtk_window_is_maximized(w)));
  } else if (cmd == "set_fullscreen") {
    if (bool_arg(args, "fullscreen"))
      gtk_window_fullscreen(w);
    else
      gtk_window_unfullscreen(w);
  } else if (cmd == "is_fullscreen") {
    return json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  } else if (cmd == "is_visible") {
    return json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w))));
  } else if (cmd == "close") {
    gtk_window_close(w);
  } else if (cmd == "start_dragging") {
    // The page asks while its mouse button is still down; the pointer's
    // current place stands in for the press.
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
    int x = 0, y = 0;
    // These are root window coordinates, which gtk_window_begin_move_drag expects along with the
    // button number, here 1.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w, 1, x, y, gtk_get_current_event_time());
  } else {
    return fail("Unknown window call " + cmd + ".");
  }
  return json(nullptr);
}

}  // namespace

// True means that the URL passed the scheme check and was handed over, not that a program opened
// it; the outcome comes later, in on_launched.
bool open_external(const std::string& url) {
  if (!opener_allows(url)) return false;
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, on_launched, nullptr);
  return true;
}

void call_plugin(GtkApplication* app, GtkWindow* window, const std::string& plugin, const std::string& cmd, json args,
                 PluginReply reply) {
  // The test log exists only when a test names one.
  const char* test_log = base::test_switch(base::TestSwitch::DesktopTestLog);
  // While the switch names a log, "test" calls skip the grant check. With no name or an empty one,
  // they are checked like the others.
  bool test_call = plugin == "test" && test_log && *test_log;
  if (!test_call && !granted(config(), config().window.label, plugin, cmd))
    return reply(fail("The interface may not call " + plugin + "." + cmd + "."));
  // The job runs after this function has returned, so it keeps copies of `plugin` and `cmd` and
  // takes over `args` and `reply`. The main thread stays free meanwhile.
  if (plugin == "http" || plugin == "updater") {
    runtime::async_pool().post([plugin, cmd, args = std::move(args), reply = std::move(reply)] {
      auto out = plugin == "http" ? app_config::call_http(app_config::http_plugin(), cmd, args)
                                  : app_config::call_updater(cmd, args);
      // Replies belong on the main thread, hence the post. `reply` is const inside this
      // non-mutable lambda and is therefore copied.
      runtime::post_main([reply, out = std::move(out)] { reply(out); });
    });
    return;
  }
  if (plugin == "dialog" && (cmd == "open" || cmd == "save")) return file_dialog(window, cmd, args, std::move(reply));
  if (plugin == "opener" && cmd == "open_url") {
    std::string url = str_arg(args, "url");
    if (!open_external(url)) return reply(fail("Varnel opens only web, mail and phone links."));
    return reply(json(nullptr));
  }
  if (plugin == "opener" && cmd == "reveal") return reply(reveal(str_arg(args, "path")));
  if (plugin == "notification" && cmd == "notify") {
    std::string title = str_arg(args, "title");
    std::string body = str_arg(args, "body");
    GNotification* n = g_notification_new(title.empty() ? "Varnel" : title.c_str());
    if (!body.empty()) g_notification_set_body(n, body.c_str());
    // With a null id a later notification does not replace this one.
    g_application_send_notification(G_APPLICATION(app), nullptr, n);
    g_object_unref(n);
    return reply(json(nullptr));
  }
  if (plugin == "notification" && (cmd == "is_permission_granted" || cmd == "request_permission"))
    return reply(cmd == "request_permission" ? json("granted") : json(true));
  // Success is sent as null and a failure as its message alone. An unknown autostart command
  // matches nothing here and drops to the not-found answer at the end.
  if (plugin == "autostart") {
    if (cmd == "is_enabled") return reply(json(autostart::is_enabled()));
    if (cmd == "enable") {
      auto r = autostart::enable(own_program());
      return reply(r ? Result<json>(json(nullptr)) : Result<json>(fail(r.error())));
    }
    if (cmd == "disable") {
      auto r = autostart::disable();
      return reply(r ? Result<json>(json(nullptr)) : Result<json>(fail(r.error())));
    }
  }
  if (plugin == "window") return reply(window_call(window, cmd, args));
  if (plugin == "app" && cmd == "name") return reply(json(config().product_name));
  if (plugin == "app" && cmd == "version") return reply(json(config().version));
  if (plugin == "test") {
    // Only present when a test names a log: the page's side of a run.
    static base::Mutex mu;
    // Read again because a "test" call that was granted can get here with no log named; it then
    // falls through to the not-found answer.
    const char* log = base::test_switch(base::TestSwitch::DesktopTestLog);
    if (log && *log && cmd == "log") {
      base::MutexLock lock(mu);
      // The temporary stream closes at the end of this statement, so the line is written out
      // before the lock is released and the reply sent.
      std::ofstream(log, std::ios::app) << str_arg(args, "line") << "\n";
      return reply(json(nullptr));
    }
  }
  reply(fail("Plug-in call " + plugin + "." + cmd + " not found"));
}

}  // namespace varnel::desktop
