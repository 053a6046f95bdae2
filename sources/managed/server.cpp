/*
 * Finds, starts, adopts and stops the managed server process. At launch the installed jar and Java
 * binary are searched for; a server that already answers leads to adoption, otherwise the web
 * files are seeded, the server is spawned and its id is stored. The spawned child is tracked with
 * waitpid, while adopted servers are not children and are recognised by id plus executable through
 * /proc. Stopping works from these two records, and the port cleanup also accepts processes whose
 * executable lies in the server folder. Where both mutexes are needed, the first is released
 * before the second is taken.
 */
#include "sources/managed/server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "base/errno_text.h"
#include "base/mutex.h"
#include "net/http_client.h"
#include "net/package.h"
#include "shell/dirs.h"
#include "sources/managed/process.h"

extern char** environ;

namespace varnel::suwayomi_manage {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The executable is kept beside the id because the system may give a finished process's id to
// another program.
struct Adopted {
  pid_t pid;
  fs::path exe;
};

// The child this program started: MANAGED_CHILD.
base::Mutex child_mu;
// While an id is held here the child has not been reaped by this code, so a finished child stays a
// zombie and its id is not reused.
std::optional<pid_t> managed_child GUARDED_BY(child_mu);
// Servers taken over from an earlier run: ADOPTED.
base::Mutex adopted_mu;
std::vector<Adopted> adopted GUARDED_BY(adopted_mu);

struct ZipClose {
  // Discarding closes the archive without writing anything back, which suits these read-only uses.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// A failed open leaves no archive handle to ask for its error, so the text is made from the bare
// code.
std::string zip_open_error(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  return text;
}

// The entry name made relative to the destination, or none when it is
// absolute or climbs out of it.
std::optional<fs::path> enclosed_name(std::string_view name) {
  if (name.starts_with('\\')) return std::nullopt;
  auto rel = net::enclosed_path(name);
  // An empty result would name the destination itself, so it counts as no name.
  if (!rel || rel->empty()) return std::nullopt;
  return rel;
}

std::string io_error(const std::error_code& ec) { return ec.message(); }

void sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

// A process that is gone, or whose executable cannot be read, counts as no longer ours, so no
// signal is sent on doubt.
bool still_ours(const Adopted& a) {
  auto p = process_info(a.pid);
  return p && p->exe && *p->exe == a.exe;
}

// Identity is checked again before each signal, since the id may change hands during the wait.
// Polling replaces waitpid, which works only on children: 30 rounds of 100 ms give 3 seconds. If
// SIGTERM cannot be sent, the wait is skipped.
void stop_adopted(const Adopted& a) {
  if (!still_ours(a)) return;
  bool termed = ::kill(a.pid, SIGTERM) == 0;
  if (termed)
    for (int i = 0; i < 30; ++i) {
      sleep_for(100ms);
      if (!still_ours(a)) return;
    }
  if (still_ours(a)) ::kill(a.pid, SIGKILL);
}

// SIGKILL and reap; the child's slot is the caller's.
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Gives an empty path on failure; adopt_under then regards no starter as alive.
fs::path self_exe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

}  // namespace

Result<fs::path> base_dir(App&) {
  auto dir = dirs::local_data_dir();
  if (!dir) return fail("The local data folder is unknown: neither XDG_DATA_HOME nor HOME gives one.");
  return *dir / "suwayomi-managed";
}

Result<fs::path> server_dir(App& app) {
  auto base = base_dir(app);
  if (!base) return base;
  return *base / "server";
}

Result<fs::path> data_dir(App& app) {
  auto base = base_dir(app);
  if (!base) return base;
  return *base / "data";
}

std::optional<fs::path> find_file(const fs::path& root, const std::string& name) {
  std::error_code ec;
  const fs::path top = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  // Whatever a link leads to must lie inside the root, or it is passed over.
  auto inside = [&top](const fs::path& p) {
    std::error_code real_ec;
    auto real = fs::canonical(p, real_ec);
    return !real_ec && path_within(real, top) ? std::optional<fs::path>(real) : std::nullopt;
  };
  // The last folder pushed is walked first, so with several matches the result depends on listing
  // order. Paths keep the spelling of the given root rather than its canonical form.
  std::vector<fs::path> stack{root};
  std::set<fs::path> seen;  // a linked folder loop is walked once
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    auto real = inside(dir);
    // The set holds canonical paths, so one folder reached by two links is still read once.
    if (!real || !seen.insert(*real).second) continue;
    fs::directory_iterator it(dir, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code type_ec;
      const bool link = it->is_symlink(type_ec);
      // Checked before is_directory and is_regular_file, because both follow links.
      if (link && !inside(it->path())) continue;
      if (it->is_directory(type_ec)) {
        stack.push_back(it->path());
        continue;
      }
      if (it->path().filename() == name && it->is_regular_file(type_ec)) return it->path();
    }
  }
  return std::nullopt;
}

std::optional<fs::path> server_jar(App& app) {
  auto dir = server_dir(app);
  if (!dir) return std::nullopt;
  return find_file(*dir, kJarName);
}

std::optional<fs::path> java_bin(App& app) {
  auto dir = server_dir(app);
  if (!dir) return std::nullopt;
  return find_file(*dir, kJavaName);
}

// Stops at the first error and leaves the files already written in place, so a failed call can
// leave a partly filled destination. Existing files are overwritten.
Result<void> extract_zip(const fs::path& archive, const fs::path& dest) {
  int code = 0;
  std::unique_ptr<zip_t, ZipClose> za(zip_open(archive.c_str(), ZIP_RDONLY, &code));
  if (!za) return fail(zip_open_error(code));
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  std::vector<char> buf(1 << 16);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw = zip_get_name(za.get(), i, 0);
    if (!raw) return fail(zip_strerror(za.get()));
    const std::string_view name(raw);
    auto rel = enclosed_name(name);
    if (!rel) continue;
    const fs::path target = dest / *rel;
    std::error_code ec;
    // ZIP marks a folder entry by a trailing slash; it has no content to copy.
    if (name.back() == '/') {
      fs::create_directories(target, ec);
      if (ec) return fail(io_error(ec));
      continue;
    }
    // An archive may list "a/b.txt" without an entry for "a/", so the parent is made here.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(io_error(ec));
    std::unique_ptr<zip_file_t, ZipFileClose> in(zip_fopen_index(za.get(), i, 0));
    if (!in) return fail(zip_strerror(za.get()));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return fail(base::errno_text(errno));
    for (;;) {
      zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
      if (n < 0) return fail(zip_file_strerror(in.get()));
      if (n == 0) break;
      out.write(buf.data(), n);
      if (!out) return fail(base::errno_text(errno));
    }
    // Closing flushes the stream's buffer, so a full disk may show only now; the destructor would
    // hide that failure.
    out.close();
    if (!out) return fail(base::errno_text(errno));
  }
  return {};
}

// The data folder must already exist, because opening the temporary file does not create it. The
// nested archive is copied to disk first since extract_zip opens archives by path.
Result<void> seed_webui(App& app) {
  auto data = data_dir(app);
  if (!data) return fail(data.error());
  const fs::path webui = *data / "webUI";
  std::error_code ec;
  if (fs::exists(webui / "index.html", ec)) return {};
  auto jar = server_jar(app);
  if (!jar) return fail("server jar not found");
  int code = 0;
  std::unique_ptr<zip_t, ZipClose> za(zip_open(jar->c_str(), ZIP_RDONLY, &code));
  if (!za) return fail(zip_open_error(code));
  zip_int64_t index = zip_name_locate(za.get(), "WebUI.zip", 0);
  // A missing entry and one that cannot be opened both end as a null handle and share one error.
  std::unique_ptr<zip_file_t, ZipFileClose> in(
      index < 0 ? nullptr : zip_fopen_index(za.get(), static_cast<zip_uint64_t>(index), 0));
  if (!in) return fail("bundled WebUI.zip missing from server jar");
  const fs::path temp = *data / "_webui_bundled.zip";
  {
    // The inner scope closes the file before extract_zip reads it; bytes still buffered would
    // otherwise be missing from the archive.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return fail(base::errno_text(errno));
    std::vector<char> buf(1 << 16);
    for (;;) {
      zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
      if (n < 0) return fail(zip_file_strerror(in.get()));
      if (n == 0) break;
      out.write(buf.data(), n);
      if (!out) return fail(base::errno_text(errno));
    }
  }
  // The entry is closed before the archive it was opened from.
  in.reset();
  za.reset();
  fs::create_directories(webui, ec);
  if (ec) return fail(io_error(ec));
  auto r = extract_zip(temp, webui);
  // The temporary archive goes whether or not unpacking worked; r already holds the outcome.
  fs::remove(temp, ec);
  return r;
}

// Success means only that the process was created, not that the server answers. The caller takes
// over the id and must see that it is reaped, normally through store_child.
Result<pid_t> spawn_server(const fs::path& java, const fs::path& jar, const fs::path& root) {
  const std::vector<std::string> argv = {
      java.string(),
      "-Dsuwayomi.tachidesk.config.server.rootDir=" + root.string(),
      std::string("-Dsuwayomi.tachidesk.config.server.ip=") + kBindAddress,
      "-Dsuwayomi.tachidesk.config.server.webUIChannel=BUNDLED",
      "-Dsuwayomi.tachidesk.config.server.webUIUpdateCheckInterval=0",
      "-Dsuwayomi.tachidesk.config.server.kcefEnabled=false",
      "-Dsuwayomi.tachidesk.config.server.systemTrayEnabled=false",
      "-Dsuwayomi.tachidesk.config.server.initialOpenInBrowserEnabled=false",
      "-jar",
      jar.string(),
  };
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The program's own sockets and files stay with it.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // A host that takes its signals on one thread blocks them; the server
  // starts with none blocked and the default actions.
  posix_spawnattr_t attr;
  clean_signals(attr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return fail(base::errno_text(rc));
  return pid;
}

bool about_ok() {
  net::ClientOptions o;
  o.user_agent.clear();
  o.total = 4000ms;
  auto client = net::http_client(o);
  if (!client) return false;
  long status = 0;
  net::ClientRequest req;
  req.url = kHealthUrl;
  // Returning false ends the request at the head, so the result of send is ignored and the
  // captured status decides. It stays 0 when no head arrives, which fails the 2xx test.
  req.on_head = [&status](const net::Reply& head) {
    status = head.status;
    return false;  // the body is not needed
  };
  (void)client->send(req);
  return status >= 200 && status <= 299;
}

void adopt_under(const fs::path& server_folder, const fs::path& self) {
  std::error_code ec;
  fs::path canonical = fs::canonical(server_folder, ec);
  if (ec) canonical = server_folder;
  // One snapshot serves both the candidates and the search for their parents.
  const auto table = process_table();
  auto find = [&table](pid_t pid) -> const ProcessInfo* {
    for (const auto& p : table)
      if (p.pid == pid) return &p;
    return nullptr;
  };
  const pid_t me = ::getpid();
  std::vector<Adopted> taken;
  for (const auto& p : table) {
    if (p.pid == me || !p.exe) continue;
    // Both spellings are tried because /proc reports resolved paths, while the folder may have
    // been given through a link.
    if (!path_within(*p.exe, canonical) && !path_within(*p.exe, server_folder)) continue;
    const ProcessInfo* parent = p.parent > 1 ? find(p.parent) : nullptr;
    // A server whose parent is 1 is taken; one whose parent runs this program's executable is left
    // to that instance. The file name alone is enough, so a copy of the program in another folder
    // also counts as a living starter.
    const bool starter_alive =
        parent && parent->exe && !self.empty() && (*parent->exe == self || parent->exe->filename() == self.filename());
    if (!starter_alive) taken.push_back({p.pid, *p.exe});
  }
  // Locked only now, so the /proc scan runs without the mutex. The id check keeps repeated calls
  // from listing a server twice.
  base::MutexLock lock(adopted_mu);
  for (auto& t : taken)
    if (std::none_of(adopted.begin(), adopted.end(), [&t](const Adopted& a) { return a.pid == t.pid; }))
      adopted.push_back(std::move(t));
}

void adopt_orphans(App& app) {
  auto dir = server_dir(app);
  if (!dir) return;
  adopt_under(*dir, self_exe());
}

void kill_managed() {
  std::vector<Adopted> list;
  {
    base::MutexLock lock(adopted_mu);
    // Swapping empties the shared list at once and frees the mutex before the stops, each of which
    // may take 3 seconds.
    list.swap(adopted);
  }
  for (const auto& a : list) stop_adopted(a);
  // This lock is held through the whole wait, so store_child, child_running and holds_managed
  // block until the child is gone.
  base::MutexLock lock(child_mu);
  if (!managed_child) return;
  const pid_t pid = *managed_child;
  managed_child.reset();
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 30; ++i) {
    // Zero means still running; the child's id means it was reaped here, and ECHILD that there is
    // nothing left to reap.
    pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return;
    sleep_for(100ms);
  }
  kill_and_reap(pid);
}

void kill_on_managed_port() {
  auto base = dirs::local_data_dir();
  // Without a data folder the path is empty, so no listener matches by location and only held ids
  // can be killed.
  kill_on_port_under(base ? *base / "suwayomi-managed" / "server" : fs::path());
}

void kill_on_port_under(const fs::path& server_folder) {
  // With -t lsof prints bare process ids. If it cannot be started nothing is killed; its exit
  // status is not consulted.
  auto run = run_tool({"lsof", "-t", "-iTCP:" + std::to_string(kPort), "-sTCP:LISTEN"}, true);
  if (!run) return;
  std::error_code ec;
  fs::path canonical = server_folder.empty() ? fs::path() : fs::canonical(server_folder, ec);
  if (ec) canonical = server_folder;
  // Ids are copied under each mutex in turn, so neither is held while processes are inspected and
  // killed.
  std::set<pid_t> ours;
  {
    base::MutexLock lock(child_mu);
    if (managed_child) ours.insert(*managed_child);
  }
  {
    base::MutexLock lock(adopted_mu);
    for (const auto& a : adopted) ours.insert(a.pid);
  }
  const pid_t me = ::getpid();
  const uid_t uid = ::geteuid();
  std::istringstream in(run->output);
  std::string piece;
  while (in >> piece) {
    pid_t pid = 0;
    try {
      pid = static_cast<pid_t>(std::stol(piece));
    } catch (...) {
      continue;
    }
    // kill treats 0 and negative ids as process groups, and 1 is the init process, so none of
    // these may reach it.
    if (pid <= 1 || pid == me) continue;
    auto p = process_info(pid);
    if (!p) continue;
    // A process unknown to the lists must pass both the owner and the location test; a held id is
    // enough by itself.
    const bool managed = p->uid == uid && p->exe && !canonical.empty() &&
                         (path_within(*p->exe, canonical) || path_within(*p->exe, server_folder));
    if (managed || ours.count(pid)) {
      ::kill(pid, SIGKILL);
      continue;
    }
    std::fprintf(stderr,
                 "suwayomi: port %d is held by process %d (%s), which is not the managed server; left running\n", kPort,
                 static_cast<int>(pid), p->exe ? p->exe->c_str() : "another user's");
  }
  // A killed child of ours is reaped by kill_managed, which still holds it.
}

// Reports what is recorded, not what is alive: a child that ended counts until child_running or
// kill_managed lets it go.
bool holds_managed() {
  {
    base::MutexLock lock(child_mu);
    if (managed_child) return true;
  }
  base::MutexLock lock(adopted_mu);
  return !adopted.empty();
}

void store_child(pid_t pid) {
  base::MutexLock lock(child_mu);
  // The old child gets SIGKILL with no grace period, and is reaped before its id is overwritten,
  // as nothing else could reap it afterwards.
  if (managed_child) kill_and_reap(*managed_child);
  managed_child = pid;
}

bool child_running() {
  base::MutexLock lock(child_mu);
  if (!managed_child) return false;
  // Zero means running. Any other result, including an error because the child was already reaped,
  // clears the slot.
  if (::waitpid(*managed_child, nullptr, WNOHANG) == 0) return true;
  managed_child.reset();
  return false;
}

void autostart_if_installed(App& app) {
  auto jar = server_jar(app);
  auto java = java_bin(app);
  if (!jar || !java) return;
  // Asked before spawning, so no second server is started for a port already in use. If the one
  // answering runs from elsewhere, adopt_orphans takes nothing and nothing is started.
  if (about_ok()) {
    adopt_orphans(app);
    return;
  }
  auto data = data_dir(app);
  if (!data) return;
  std::error_code ec;
  // The folder comes first because seed_webui writes into it, and seeding comes before the server
  // starts. A seeding failure does not prevent the start.
  fs::create_directories(*data, ec);
  (void)seed_webui(app);
  auto pid = spawn_server(*java, *jar, *data);
  if (pid) store_child(*pid);
}

}  // namespace varnel::suwayomi_manage
