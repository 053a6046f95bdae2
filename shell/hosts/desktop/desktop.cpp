/*
 * Runs a GTK application whose window holds a WebKit view, and connects that view to the rest of
 * the program. run_host() installs the main-thread poster and the host controls before it starts
 * the GTK loop; start-up then builds the window, the view and the tray, and command lines are
 * handled after that. Page calls enter through on_message() and resource requests through the
 * scheme handlers, and answers made on other threads come back through runtime::post_main(). The
 * window, the view and the run's flags live in the global g, which has no lock, while the job
 * queue has its own mutex.
 */
#include "shell/hosts/desktop/desktop.h"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <boost/url.hpp>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "base/base64.h"
#include "base/mutex.h"
#include "base/test_switches.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "shell/config.h"
#include "shell/dispatcher.h"
#include "shell/hosts/desktop/desktop_links.h"
#include "shell/hosts/desktop/desktop_plugins.h"
#include "shell/hosts/desktop/music_stream.h"
#include "shell/hosts/desktop/tray.h"
#include "shell/hosts/desktop/window_fit.h"
#include "shell/log.h"
#include "shell/open_files.h"
#include "shell/runtime.h"
#include "shell/scheme.h"

namespace varnel::desktop {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* kPageUrl = "varnel-app://localhost/index.html";

struct Host {
  HostHooks hooks;
  GtkApplication* app = nullptr;
  // GTK owns the window and the window owns the view. on_destroy() clears both pointers, so posted
  // jobs have to test them before use.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<Tray> tray;
  // Owned here and released at the end of run_host(), after the tray and the windows that use it.
  GdkPixbuf* icon = nullptr;
  std::string bridge_mark;  // per run; only the top page's bridge adds it
  bool started = false;     // the primary instance's start-up ran
  bool shown = false;       // the window has been shown once
  // Returned by run_host() when g_application_run() itself reports 0.
  int exit_code = 0;
  bool restart = false;
  // -1 means not subscribed; ids from events::subscribe() start at 1.
  int events_sub = -1;
};
Host g;

// --- main-thread posting: one idle source drains jobs in posting order ---

base::Mutex g_post_mu;
std::deque<Job> g_posted GUARDED_BY(g_post_mu);
bool g_post_scheduled GUARDED_BY(g_post_mu) = false;

// Takes the whole queue in one swap and runs it without the lock, so a job may post more jobs. The
// flag is cleared in the same locked section: a job posted from then on schedules a new source,
// which it needs because this one removes itself on return.
gboolean drain_posted(gpointer) {
  std::deque<Job> jobs;
  {
    base::MutexLock lock(g_post_mu);
    jobs.swap(g_posted);
    g_post_scheduled = false;
  }
  for (auto& job : jobs) {
    // An exception must not pass through GLib's C frames, and the jobs after the failing one still
    // have to run.
    try {
      job();
    } catch (...) {
      log_line("Desktop", "a main-thread job failed: " + runtime::current_exception_text());
    }
  }
  return G_SOURCE_REMOVE;
}

// Queues a job from any thread. Only the post that finds the flag false adds a source, so three
// posts made before the loop gets to them give one source and three jobs, run in order.
void post_to_gtk(Job job) {
  bool schedule;
  {
    base::MutexLock lock(g_post_mu);
    g_posted.push_back(std::move(job));
    schedule = !g_post_scheduled;
    g_post_scheduled = true;
  }
  // This priority runs ahead of GTK's redraws and ordinary idle work, so a busy window does not
  // hold the jobs back.
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain_posted, nullptr, nullptr);
}

// Joins four random values in hexadecimal without padding, so the length varies. The digits 0-9
// and a-f need no escaping where bridge_script() puts the mark between quotes.
std::string random_mark() {
  std::random_device rd;
  std::ostringstream out;
  for (int i = 0; i < 4; ++i) out << std::hex << rd();
  return out.str();
}

// --- window ---

void reveal_now() {
  // The window may have been destroyed while a posted reveal was waiting.
  if (!g.window) return;
  gtk_widget_show(GTK_WIDGET(g.window));
  gtk_window_deiconify(g.window);
  gtk_window_present(g.window);
  g.shown = true;
}

bool tray_hosted() { return g.tray && g.tray->hosted(); }

gboolean on_delete(GtkWidget* w, GdkEvent*, gpointer) {
  // Without a tray host a hidden window could never come back: close then.
  if (app().state<CloseToTray>().enabled.load() && tray_hosted()) {
    gtk_widget_hide(w);
    // TRUE stops GTK's own handling, which would destroy the window; FALSE below lets it go ahead.
    return TRUE;
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer) {
  g.view = nullptr;
  g.window = nullptr;
}

// --- schemes ---

Headers request_headers(WebKitURISchemeRequest* req) {
  Headers out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  if (!h) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, h);
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&it, &name, &value)) out.emplace_back(name, value);
  return out;
}

// The body's stream and length: a file body reads from its own duplicate
// of the descriptor as WebKit pulls it.
GInputStream* body_stream(SchemeResponse& resp, gint64& length) {
  if (resp.file) {
    // The duplicate has its own lifetime but shares the file position with the original, so the
    // original must not be read or moved while WebKit pulls the body.
    int fd = ::dup(resp.file->fd());
    if (fd >= 0 && ::lseek(fd, static_cast<off_t>(resp.file->offset()), SEEK_SET) >= 0) {
      length = static_cast<gint64>(resp.file->length());
      // TRUE hands the descriptor to the stream, which closes it.
      return g_unix_input_stream_new(fd, TRUE);
    }
    // Reached when duplicating or seeking failed. The headers described the file, so they are
    // dropped, and the reply goes on as a 500 with resp.body as its content.
    if (fd >= 0) ::close(fd);
    resp.status = 500;
    resp.headers.clear();
  }
  // Moving the string to the heap lets the GBytes point at its characters without a copy; the free
  // function deletes it when the last reference goes.
  auto* body = new std::string(std::move(resp.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  length = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference, so the bytes outlive this call.
  g_bytes_unref(bytes);
  return stream;
}

void finish(WebKitURISchemeRequest* req, SchemeResponse resp) {
  gint64 length = 0;
  // This has to come first: a file body that cannot be read changes the status and headers used
  // below.
  GInputStream* stream = body_stream(resp, length);
  WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(out, static_cast<guint>(resp.status), nullptr);
  if (auto ct = resp.header("Content-Type")) webkit_uri_scheme_response_set_content_type(out, ct->c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : resp.headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  // The response takes ownership of h, so it is not freed here.
  webkit_uri_scheme_response_set_http_headers(out, h);
  webkit_uri_scheme_request_finish_with_response(req, out);
  g_object_unref(out);
  g_object_unref(stream);
}

// The responder of one request: finishes it on the main thread, once.
SchemeResponder responder_for(WebKitURISchemeRequest* req) {
  // Keeps the request alive until the posted job has finished it. Each call of the responder drops
  // this one reference, so it must be called exactly once; without a call the request would stay
  // open.
  g_object_ref(req);
  return [req](SchemeResponse resp) {
    runtime::post_main([req, resp = std::move(resp)]() mutable {
      finish(req, std::move(resp));
      g_object_unref(req);
    });
  };
}

// Passes on the address and headers alone; the method and body keep the defaults of SchemeRequest.
void on_reader(WebKitURISchemeRequest* req, gpointer) {
  SchemeRequest r;
  r.uri = webkit_uri_scheme_request_get_uri(req);
  r.headers = request_headers(req);
  scheme::handle_reader(r, responder_for(req));
}

void on_music(WebKitURISchemeRequest* req, gpointer) {
  SchemeRequest r;
  if (const char* m = webkit_uri_scheme_request_get_http_method(req)) r.method = m;
  r.uri = webkit_uri_scheme_request_get_uri(req);
  r.headers = request_headers(req);
  // Unlike on_reader(), this handler also takes a body. It is collected here in pieces of up to
  // 16384 bytes, so the whole of it is held in memory before the request is handed on.
  if (GInputStream* in = webkit_uri_scheme_request_get_http_body(req)) {
    char buf[16384];
    gssize n;
    while ((n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr)) > 0) r.body.append(buf, n);
    g_object_unref(in);
  }
  scheme::handle_music(std::move(r), responder_for(req));
}

// The embedded interface, with the configured content security policy on
// its pages.
void on_page(WebKitURISchemeRequest* req, gpointer) {
  SchemeResponse resp;
  auto parsed = boost::urls::parse_uri(webkit_uri_scheme_request_get_uri(req));
  const assets::Asset* asset = nullptr;
  // Another host leaves asset null and ends in the same not-found answer as an unknown path.
  if (parsed && parsed->encoded_host() == "localhost") {
    std::string path = parsed->path();
    asset = assets::find(path.empty() ? "/" : path);
  }
  if (!asset) {
    resp = scheme::not_found();
  } else {
    resp.body = assets::inflate(*asset);
    resp.set_header("Content-Type", std::string(asset->mime));
    if (asset->mime.starts_with("text/html") && !config().csp.empty())
      resp.set_header("Content-Security-Policy", policy_text(config(), assets::hash_sources(*asset)));
  }
  // Finished directly rather than through responder_for(), as WebKit calls this on the main thread
  // and the body is already in memory.
  finish(req, std::move(resp));
}

// --- command bridge ---

void send_reply(WebKitScriptMessageReply* reply, JSCContext* ctx, const Result<json>& r) {
  // WebKit hands a returned ArrayBuffer to the page as an empty object, so
  // a raw binary result crosses as Base64 text that invoke() turns back
  // into an ArrayBuffer.
  if (r && is_raw_bytes(r.value())) {
    std::string text = json{{"raw", base::base64_encode(bytes_of(r.value()))}}.dump();
    JSCValue* v = jsc_value_new_from_json(ctx, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    return;
  }
  json out = r ? json{{"ok", r.value()}} : json{{"err", r.error()}};
  // Invalid UTF-8 is replaced because the default handling would throw, and the page would then
  // get no answer to its call.
  std::string text = out.dump(-1, ' ', false, json::error_handler_t::replace);
  JSCValue* v = jsc_value_new_from_json(ctx, text.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

// Replies from any thread; the answer is delivered on the main thread.
Reply reply_later(WebKitScriptMessageReply* reply, JSCContext* ctx) {
  // WebKit's own references may end when on_message() returns, so both objects are held until the
  // posted answer is sent. The returned Reply must be called exactly once, since each call
  // releases them.
  webkit_script_message_reply_ref(reply);
  g_object_ref(ctx);
  auto state = std::make_shared<std::pair<WebKitScriptMessageReply*, JSCContext*>>(reply, ctx);
  return [state](Result<json> r) {
    runtime::post_main([state, r = std::move(r)] {
      send_reply(state->first, state->second, r);
      webkit_script_message_reply_unref(state->first);
      g_object_unref(state->second);
    });
  };
}

// Checks the mark, then the command name, and sends {plugin, cmd, args} to call_plugin() and {cmd,
// args} to the dispatcher. It returns TRUE on each path because the message is answered here, now
// or later.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* ctx = jsc_value_get_context(value);
  char* text = jsc_value_to_json(value, 0);
  // The false argument makes a parse error give a discarded value instead of an exception. That
  // value is not an object, so the next test refuses it.
  json msg = json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  if (!msg.is_object() || !msg.contains("__bridge") || msg["__bridge"] != g.bridge_mark) {
    // Already on the main thread with both objects alive, so early refusals are sent at once,
    // without the references reply_later() takes.
    send_reply(reply, ctx, fail("This page may not call Varnel."));
    return TRUE;
  }
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) {
    send_reply(reply, ctx, fail("A call needs a command name."));
    return TRUE;
  }
  // Missing or non-object arguments become {}, so handlers are given an object either way.
  json args = json::object();
  if (auto a = msg.find("args"); a != msg.end() && a->is_object()) args = std::move(*a);
  std::string name = cmd->get<std::string>();
  // Created only after the early refusals: from here on each path has to lead to one call of done,
  // or the references stay held.
  Reply done = reply_later(reply, ctx);
  if (auto plugin = msg.find("plugin"); plugin != msg.end()) {
    if (!plugin->is_string()) {
      done(fail("A plug-in call needs a plug-in name."));
      return TRUE;
    }
    call_plugin(g.app, g.window, plugin->get<std::string>(), name, std::move(args), done);
    return TRUE;
  }
  // A false result is answered here as an unknown command, so handle() must not have used done in
  // that case.
  if (!dispatcher::handle(name, &args, done)) done(fail(dispatcher::not_found_message(name)));
  return TRUE;
}

// Marks this run's calls from the program's own top page. Frames of other
// origins get their own handler object without the mark, and so does a
// top page that is not ours.
std::string bridge_script() {
  // Keeps the original postMessage and puts a wrapper in its place, so {cmd, args} reaches
  // on_message() as {cmd, args, __bridge: mark}. The mark is the last source of Object.assign, so
  // it wins over a __bridge field in the message. Properties defined this way are read-only, which
  // keeps later page code from replacing them. For dragging, a press counts only when detail is 1:
  // the second press of a double click has 2 and is left to the dblclick listener, which would
  // otherwise compete with a move.
  return "(() => {\n"
         "  if (location.protocol !== 'varnel-app:' || location.host !== 'localhost') return;\n"
         "  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.varnel;\n"
         "  if (!h) return;\n"
         "  const post = h.postMessage.bind(h);\n"
         "  const mark = '" +
         g.bridge_mark +
         "';\n"
         "  const send = (m) => post(Object.assign({}, m, { __bridge: mark }));\n"
         "  Object.defineProperty(h, 'postMessage', { value: send });\n"
         "  // Where the media player finds music: it loads no custom scheme.\n"
         "  Object.defineProperty(h, 'musicBase', { value: " +
         json(music_stream_base()).dump() +
         " });\n"
         "  // Title-bar regions move the undecorated window; a double click zooms it.\n"
         "  const region = (e) => e.button === 0 && e.target instanceof Element &&\n"
         "    e.target.closest('[data-drag-region]') &&\n"
         "    !e.target.closest('button, a, input, select, textarea, [role=button], [data-no-drag]');\n"
         "  document.addEventListener('mousedown', (e) => {\n"
         "    if (e.detail === 1 && region(e)) send({ plugin: 'window', cmd: 'start_dragging', args: {} });\n"
         "  });\n"
         "  document.addEventListener('dblclick', (e) => {\n"
         "    if (region(e)) send({ plugin: 'window', cmd: 'toggle_maximize', args: {} });\n"
         "  });\n"
         "})();\n";
}

// Injects into the top frame alone. The two null lists put no limit on addresses, so a script that
// depends on the page has to check location itself, as bridge_script() does.
void add_script(WebKitUserContentManager* ucm, const std::string& source, WebKitUserScriptInjectionTime when) {
  WebKitUserScript* s =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, s);
  webkit_user_script_unref(s);
}

// Runs on the emitting thread and builds the script text there, because payload is only borrowed
// for the call. The && test in the script drops an event when the page has not defined
// __varnelEmit.
void deliver_event(const std::string& name, const json& payload) {
  std::string js = "window.__varnelEmit && window.__varnelEmit(" + json(name).dump() + ", " +
                   payload.dump(-1, ' ', false, json::error_handler_t::replace) + ");";
  runtime::post_main([js = std::move(js)] {
    // Tested when the job runs, as the window may have been destroyed since the event was emitted.
    if (g.view)
      webkit_web_view_evaluate_javascript(g.view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// --- navigation ---

bool own_page(const char* uri) { return uri && origin_of(uri) == std::string(kPageOrigin); }

// What frames inside the page may load besides the program's own origin
// (the page policy narrows it further); the schemes the program answers
// itself and local files are never loaded from outside.
bool frame_scheme(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  // The colon is part of the comparison and case is ignored, so "HTTPS:" matches and "httpsx:"
  // does not.
  for (std::string_view s : {"http:", "https:", "about:", "blob:", "data:"})
    if (u.size() >= s.size() && g_ascii_strncasecmp(u.data(), s.data(), s.size()) == 0) return true;
  return false;
}

// TRUE means the decision was made here; FALSE leaves it to WebKit, which goes ahead with the
// load. A top-level load can pass through twice, first as a navigation and then as a response.
gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The top page never leaves the program's own origin, whatever starts
    // the load (script, form, redirect); frames are the page policy's affair.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    if (own_page(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)))) return FALSE;
    log_line("Desktop", "refused a top-level load of another origin");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // A load that was not clicked passes here on its scheme alone, even in the top page, since the
  // target frame is not examined. If it turns out to be the top page's main resource, the response
  // branch above refuses it. New windows never match, whatever their address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (own_page(uri) || (!clicked && frame_scheme(uri))))
    return FALSE;
  // New windows never open in the program; clicked links of other origins
  // go to the system's handler for the schemes it takes.
  webkit_policy_decision_ignore(decision);
  // Button 0 means that no mouse button was involved, such as Enter on a focused link, and 1 is
  // the left button. A middle click, 2, is refused without opening anything.
  if (clicked && uri && webkit_navigation_action_get_mouse_button(action) <= 1) open_external(uri);
  return TRUE;
}

// A refused or failed top-level load leaves the current page as it is,
// instead of WebKit's error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer) {
  log_line("Desktop", std::string("a top-level load failed: ") + (error ? error->message : "unknown"));
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // TRUE suppresses the menu. The variable only has to exist, so an empty value also enables it,
  // as in the developer extras test in make_view().
  return std::getenv("VARNEL_DEVTOOLS") == nullptr;
}

WebKitWebView* make_view() {
  WebKitWebContext* ctx = webkit_web_context_get_default();
  // The handlers are registered before the view exists, so its first load of kPageUrl already
  // finds on_page().
  webkit_web_context_register_uri_scheme(ctx, kPageScheme, on_page, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(ctx, "reader", on_reader, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(ctx, "music", on_music, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  for (const char* s : {kPageScheme, "reader", "music"}) {
    // Secure keeps these schemes from counting as mixed content; CORS-enabled lets the page
    // request reader and music addresses, which are other origins than its own.
    webkit_security_manager_register_uri_scheme_as_secure(sm, s);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, s);
  }
  scheme::set_page_origins({kPageOrigin});

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The name has to match both the signal detail below and the messageHandlers.varnel that
  // bridge_script() looks up.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "varnel", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::varnel", G_CALLBACK(on_message), nullptr);
  add_script(ucm, bridge_script(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  std::string extra = g.hooks.extra_script;
  if (const char* path = base::test_switch(base::TestSwitch::DesktopTestScript); path && *path) {
    std::ifstream in(path, std::ios::binary);
    // Appended to the hook's text and injected as one script, so a syntax error in either part
    // stops both.
    extra += std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Injected at document end, so it finds the bridge that was set up at document start.
  if (!extra.empty()) add_script(ucm, extra, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);

  // The context and content manager can only be given at construction, hence g_object_new().
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("VARNEL_DEVTOOLS") != nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  return view;
}

// --- application ---

void on_tray_menu(const std::string& id) {
  if (id == "tray_show") {
    app().reveal_main();
  } else if (id == "tray_quit") {
    g.exit_code = 0;
    // Quits without a delete-event, so close-to-tray cannot turn this into hiding the window.
    g_application_quit(G_APPLICATION(g.app));
  }
}

// Builds the window and starts loading the page but leaves the window hidden; reveal_now() shows
// it when the first command line is handled.
void make_window() {
  const WindowConfig& wc = config().window;
  GtkWidget* win = gtk_application_window_new(g.app);
  g.window = GTK_WINDOW(win);
  gtk_window_set_title(g.window, wc.title.c_str());
  // The configured size, shrunk to the primary monitor's work area where it
  // is smaller (a 1280x800 screen), so the toolbar stays in view.
  GdkRectangle area{};
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // Some displays report no primary monitor, so the first one stands in. With no monitor at all
  // the area passed on stays 0 by 0.
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  const WindowSize size =
      fit_window({.width = wc.width, .height = wc.height, .min_width = wc.min_width, .min_height = wc.min_height},
                 area.width, area.height);
  gtk_window_set_default_size(g.window, size.width, size.height);
  GdkGeometry hints{};
  hints.min_width = size.min_width;
  hints.min_height = size.min_height;
  gtk_window_set_geometry_hints(g.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (wc.centered) gtk_window_set_position(g.window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(g.window, wc.decorations);
  gtk_window_set_role(g.window, wc.label.c_str());
  if (g.icon) gtk_window_set_icon(g.window, g.icon);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), nullptr);
  g.view = make_view();
  // The container takes over the view's initial reference, so the view is destroyed with the
  // window and g.view needs no unref.
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(g.view));
  gtk_widget_show(GTK_WIDGET(g.view));
  webkit_web_view_load_uri(g.view, kPageUrl);
}

// GApplication sends this once, in the primary instance and before the first command line, so
// on_command_line() finds the window and the tray in place.
void on_startup(GApplication*, gpointer) {
  g.started = true;
  g.icon = make_default_icon();
  gtk_window_set_default_icon(g.icon);
  // Held by the window from here on; the hold keeps start-up from quitting.
  g_application_hold(G_APPLICATION(g.app));
  make_window();
  g_application_release(G_APPLICATION(g.app));
  if (g.hooks.setup) g.hooks.setup();
  // Needs the icon made above. Until the tray exists tray_hosted() is false, and closing the
  // window would really close it.
  g.tray = std::make_unique<Tray>(g.icon, on_tray_menu, [] { app().reveal_main(); });
  if (g.hooks.after_tray) g.hooks.after_tray();
}

// The URLs of one launch, in order: a file named on the command line
// becomes its file: URL; anything with a scheme is kept as written.
void handle_urls(const std::vector<std::string>& urls) {
  OpenedUrls sorted = sort_opened(urls, config().deep_link_scheme);
  if (!sorted.files.empty()) open_files::queue(app(), sorted.files);
  // Files and links are handed on separately, so their order relative to each other is not kept.
  // All links of a launch travel in one event as an array.
  if (!sorted.links.empty()) {
    app().reveal_main();
    app().emit("deep-link", sorted.links);
  }
}

// Runs in the primary instance for its own launch and for later ones, whose arguments arrive over
// D-Bus.
int on_command_line(GApplication*, GApplicationCommandLine* cl, gpointer) {
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cl, &argc);
  std::vector<std::string> urls;
  for (gint i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '-') continue;
    // A leading slash marks a path without further parsing. Otherwise "notes.txt" has no scheme
    // and is taken as a file, while "mailto:x" has one and is kept as it is.
    char* scheme = arg[0] == '/' ? nullptr : g_uri_parse_scheme(arg);
    if (scheme) {
      urls.emplace_back(arg);
    } else {
      // Resolves a relative name against the directory of the launch that sent it, which may not
      // be this process's own: b.pdf launched from /home/a becomes the file: URL of /home/a/b.pdf.
      GFile* f = g_application_command_line_create_file_for_arg(cl, arg);
      char* uri = g_file_get_uri(f);
      if (uri) urls.emplace_back(uri);
      g_free(uri);
      g_object_unref(f);
    }
    g_free(scheme);
  }
  g_strfreev(argv);
  // The first launch shows the window. A later launch without URLs leaves
  // a window hidden to the tray alone, unless no tray is there to bring it
  // back.
  if (!g.shown || (urls.empty() && !tray_hosted())) reveal_now();
  // A later launch that brings URLs is not revealed above; for links this call does it.
  handle_urls(urls);
  return 0;
}

void on_shutdown(GApplication*, gpointer) {
  // started is false when start-up never ran in this process, and then there is nothing for the
  // exit hook to undo.
  if (g.started && g.hooks.on_exit) g.hooks.on_exit();
  if (g.started) log_line("Desktop", "exit steps done");
  if (g.events_sub >= 0) events::unsubscribe(g.events_sub);
  g.events_sub = -1;
  g.tray.reset();
}

void restart_process() {
  // Closing the connection gives up the application's bus name. Otherwise the restarted program
  // could find the name still taken and hand its launch to an instance that is gone.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(g.app)))
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
  // Runs the same executable with no arguments, so the files and URLs of the earlier launch are
  // not opened again.
  char* args[] = {const_cast<char*>("/proc/self/exe"), nullptr};
  execv(args[0], args);
  // execv() returns only on failure; run_host() then ends like an ordinary quit.
  log_line("Desktop", "restart failed");
}

}  // namespace

int run_host(int argc, char** argv, HostHooks hooks) {
  g.hooks = std::move(hooks);
  g.bridge_mark = random_mark();
  // Comes before the controls and the event subscription, which all post through it. Jobs posted
  // before the loop runs wait in the queue.
  runtime::set_main_poster(post_to_gtk);

  HostControls& host = app().host();
  host.reveal_main = [] { runtime::post_main(reveal_now); };
  host.exit = [](int code) {
    // Posted because g has no lock and the caller may be on another thread. g.app is tested
    // because it is null outside the run.
    runtime::post_main([code] {
      g.exit_code = code;
      if (g.app) g_application_quit(G_APPLICATION(g.app));
    });
  };
  host.restart = [] {
    runtime::post_main([] {
      g.restart = true;
      if (g.app) g_application_quit(G_APPLICATION(g.app));
    });
  };
  g.events_sub = events::subscribe(deliver_event);

  g_set_prgname("varnel");
  g_set_application_name(config().product_name.c_str());
  g.app = gtk_application_new(config().identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(g.app, "startup", G_CALLBACK(on_startup), nullptr);
  g_signal_connect(g.app, "command-line", G_CALLBACK(on_command_line), nullptr);
  g_signal_connect(g.app, "shutdown", G_CALLBACK(on_shutdown), nullptr);
  // Blocks until the application quits. on_shutdown() runs inside this call, so the exit steps are
  // done before a restart replaces the process.
  int status = g_application_run(G_APPLICATION(g.app), argc, argv);
  bool restart = g.restart;
  if (restart) restart_process();
  g_object_unref(g.app);
  g.app = nullptr;
  if (g.icon) g_object_unref(g.icon);
  g.icon = nullptr;
  // After host.exit(3) GTK normally reports 0 and the result is 3; a non-zero status from GTK
  // takes precedence.
  return status != 0 ? status : g.exit_code;
}

}  // namespace varnel::desktop
