// The managed Suwayomi server's supervisor: where its files lie, how it is
// started, how the program tells that it answers, how servers left behind
// by an earlier run are taken over, and how they are stopped.
//
// Layout under the local data folder's "suwayomi-managed": "server" (the
// unpacked release, searched by file name), "data" (the server's root:
// settings, library, extensions, the seeded "webUI"), and while an install
// or update runs "download.tar.gz" and "server.old". The server listens on
// 127.0.0.1:4567: it is started bound to the loopback address only, so
// nothing on the network reaches it.
//
// Two process-wide lists, each behind its own mutex and never held
// together: the child this program started (at most one) and the adopted
// servers (id and executable). Blocking calls say so; any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/result.h"

namespace varnel::suwayomi_manage {

inline constexpr int kPort = 4567;
inline constexpr const char* kBindAddress = "127.0.0.1";
inline constexpr const char* kHealthUrl = "http://127.0.0.1:4567/api/v1/settings/about";
inline constexpr const char* kJarName = "Suwayomi-Server.jar";
inline constexpr const char* kJavaName = "java";

Result<std::filesystem::path> base_dir(App& app);
Result<std::filesystem::path> server_dir(App& app);
Result<std::filesystem::path> data_dir(App& app);
// The first file of that name below "server", depth first.
std::optional<std::filesystem::path> server_jar(App& app);
std::optional<std::filesystem::path> java_bin(App& app);
// Depth first with a stack; a folder or entry that cannot be read is passed
// over; the name matches exactly and only a regular file is found. A link
// is followed only while what it leads to lies inside `root`.
std::optional<std::filesystem::path> find_file(const std::filesystem::path& root, const std::string& name);

// Unpacks the jar's "WebUI.zip" into data/webUI unless data/webUI/index.html
// is already there.
Result<void> seed_webui(App& app);
// Unpacks a ZIP archive into `dest`: entries that are absolute or climb out
// of it are skipped; stored permissions and times are not applied.
Result<void> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest);

// Starts `java` with the server's settings (bound to kBindAddress) and "-jar" `jar`; output to the
// null device, input, working folder and environment inherited, no other
// descriptor. The child's id, or the system's text.
Result<pid_t> spawn_server(const std::filesystem::path& java, const std::filesystem::path& jar,
                           const std::filesystem::path& root);

// Whether GET of the health address answers 2xx within 4 seconds.
bool about_ok();

// Takes over servers running from this installation's "server" folder
// whose starter is gone: no parent, process 1, a parent missing from the
// table, or a parent that is not a running Varnel (orphans go to the
// nearest subreaper on Linux, often the user's service manager).
void adopt_orphans(App& app);
// The same for a given server folder and program executable (for tests).
void adopt_under(const std::filesystem::path& server_folder, const std::filesystem::path& self_exe);

// Stops the adopted servers (each still the same executable: SIGTERM, up to
// 3 s, then SIGKILL) and then the spawned child (SIGTERM, up to 3 s,
// SIGKILL, reaped). Blocks until done.
void kill_managed();
// SIGKILL to the processes listening on TCP port 4567 (as `lsof` lists
// them) that are this program's child or adopted servers, or this user's
// with their executable in the managed "server" folder; any other listener
// is named on stderr and left running. Never this process, never a mere
// client of the port. Blocks.
void kill_on_managed_port();
// The same for a given server folder (for tests).
void kill_on_port_under(const std::filesystem::path& server_folder);

// Whether a child is held or a server is adopted.
bool holds_managed();
// Stores a new child; one held before is killed and reaped first.
void store_child(pid_t pid);
// Whether the held child still runs (one that ended is reaped and let go).
bool child_running();

// Run once at launch, off the main thread: adopts a server that already
// answers, else starts the installed one without waiting for it.
void autostart_if_installed(App& app);

}  // namespace varnel::suwayomi_manage
