// The host's plug-ins the page calls as {plugin, cmd, args}:
//   dialog:       open {directory?, multiple?, title?, defaultPath?, filters?: [{name, extensions}]}
//                 -> path, list of paths, or null when cancelled;
//                 save {title?, defaultPath?, filters?} -> path or null
//   opener:       open_url {url} (http, https, mailto, tel); reveal {path}
//   notification: notify {title, body?}; is_permission_granted -> true
//   autostart:    is_enabled -> bool; enable; disable
//   window:       minimize, maximize, unmaximize, toggle_maximize, is_maximized,
//                 set_fullscreen {fullscreen}, is_fullscreen, is_visible (false while
//                 hidden to the tray), close (a close
//                 request, as from the system), start_dragging (the bridge calls it
//                 for a primary press in a [data-drag-region] outside controls)
//   app:          name -> "Varnel"; version -> the program's version
// Main thread only; `reply` may be called later (dialogs).
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/result.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace varnel::desktop {

using PluginReply = std::function<void(Result<nlohmann::ordered_json>)>;

void call_plugin(GtkApplication* app, GtkWindow* window, const std::string& plugin, const std::string& cmd,
                 nlohmann::ordered_json args, PluginReply reply);

// Opens `url` with the system's handler when its scheme is http, https,
// mailto or tel; false for any other URL.
bool open_external(const std::string& url);

}  // namespace varnel::desktop
