// Connecting shares through the real program, with and without a session
// mount service.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  std::array<char, 4096> buf{};
  while (auto n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  pclose(p);
  return out;
}

const std::string kNoBus = "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY ";

TEST(NetMount, WithoutAMountServiceAnswersOneSentence) {
  EXPECT_EQ(run(kNoBus + VARNEL_EXE + " --invoke net_mount '{\"url\":\"smb://nas/manga\",\"user\":null}'"),
            "Network shares can't be connected here: the desktop's mount service (gvfs) isn't running.\n");
  EXPECT_EQ(run(kNoBus + VARNEL_EXE + " --invoke net_mount '{\"url\":\"smb://nas_1/manga\"}'"),
            "That doesn't look like a server name.\n");
}

TEST(NetMount, ThroughTheSessionMountService) {
  // 127.0.0.1 runs no SMB or WebDAV server, so the service reports why.
  for (std::string url : {"smb://127.0.0.1/manga", "http://127.0.0.1:9/dav"}) {
    std::string out = run(kNoBus + "dbus-run-session -- " + VARNEL_EXE + " --invoke net_mount '{\"url\":\"" + url +
                          "\",\"user\":\"reader\"}'");
    if (out.find("mount service (gvfs) isn't running") != std::string::npos) GTEST_SKIP() << "no gvfs here";
    EXPECT_TRUE(
        out.starts_with("The system couldn't connect to 127.0.0.1. Check the address, the user name and "
                        "the password. ("))
        << url << ": " << out;
  }
}

// The least of a WebDAV server that the session's mount service accepts:
// one collection at every path.
const char* kDavServer = R"(import http.server, ssl, sys
BODY = b'''<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:"><D:response><D:href>%s</D:href><D:propstat><D:prop>
<D:resourcetype><D:collection/></D:resourcetype>
<D:getlastmodified>Fri, 18 Dec 2026 20:00:00 GMT</D:getlastmodified>
</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>'''
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def send(self, code, body=b"", extra=()):
        self.send_response(code)
        for k, v in extra: self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def drain(self):
        n = int(self.headers.get("Content-Length") or 0)
        if n: self.rfile.read(n)
    def locked(self):
        if not self.path.startswith("/private"): return False
        self.send(401, b"", [("WWW-Authenticate", 'Basic realm="shelf"')])
        return True
    def do_OPTIONS(self):
        self.drain()
        if self.locked(): return
        self.send(200, b"", [("DAV", "1, 2"), ("Allow", "OPTIONS, GET, HEAD, PROPFIND")])
    def do_PROPFIND(self):
        self.drain()
        if self.locked(): return
        self.send(207, BODY % self.path.encode(), [("Content-Type", "application/xml")])
    def do_GET(self): self.send(200)
    def do_HEAD(self): self.send(200)
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
if len(sys.argv) > 2:
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[1], sys.argv[2])
    s.socket = tls.wrap_socket(s.socket, server_side=True)
print(s.server_address[1], flush=True)
s.serve_forever()
)";

// The server script run from `dir` (over TLS with the given certificate and
// key files); `port` is 0 when it did not start. Stopped when it goes.
struct DavServer {
  pid_t pid = 0;
  int port = 0;
  FILE* out = nullptr;

  DavServer(const std::filesystem::path& dir, const std::vector<std::string>& tls = {}) {
    std::ofstream(dir / "dav.py") << kDavServer;
    int out_pipe[2];
    if (::pipe(out_pipe) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
    std::vector<std::string> args = {"python3", (dir / "dav.py").string()};
    args.insert(args.end(), tls.begin(), tls.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid, "python3", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out_pipe[1]);
    out = ::fdopen(out_pipe[0], "r");
    if (rc != 0 || !out) return;
    // The port is the first line of digits alone; anything a launcher
    // prints before it is passed over.
    char line[256];
    while (!port && std::fgets(line, sizeof line, out)) {
      std::string l(line);
      if (!l.empty() && l.back() == '\n') l.pop_back();
      if (!l.empty() && l.size() <= 5 && l.find_first_not_of("0123456789") == std::string::npos) port = std::stoi(l);
    }
  }
  ~DavServer() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (out) std::fclose(out);
  }
};

TEST(NetMount, MountsAWebDavShareAndProbesIt) {
  if (!std::filesystem::exists("/usr/libexec/gvfsd-fuse") || !std::filesystem::exists("/dev/fuse"))
    GTEST_SKIP() << "no FUSE view of the session's mounts here";
  auto dir = std::filesystem::temp_directory_path() / ("varnel-dav-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "home");
  DavServer server(dir);
  ASSERT_NE(server.port, 0);
  std::string port = std::to_string(server.port);

  std::string url = "http://127.0.0.1:" + port + "/books";
  // Each answer goes to a file of its own: the daemons the session starts
  // share its output. The first call starts the session's mount service,
  // which starts its FUSE view; a mount made before that view has told the
  // service it is there gets no local path, so the connecting calls wait
  // until the view answers.
  std::ofstream(dir / "connect.sh") << R"(cd "$OUT"
"$VARNEL" --invoke net_mount "{\"url\":\"$LOCKED\",\"user\":\"reader\"}" >locked
fuse="${XDG_RUNTIME_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}}/gvfs"
for _ in $(seq 400); do mountpoint -q "$fuse" && ls "$fuse" >/dev/null 2>&1 && break; sleep 0.05; done
p=$("$VARNEL" --invoke net_mount "{\"url\":\"$URL\",\"user\":null}")
echo "$p" >where
"$VARNEL" --invoke library_root_info "{\"roots\":[$p]}" >info
"$VARNEL" --invoke net_mount "{\"url\":\"$URL\",\"user\":null}" >again
gio mount -u "dav://${URL#http://}" >/dev/null 2>&1
)";
  std::string env = "HOME=" + (dir / "home").string() + " OUT=" + dir.string() + " VARNEL=" + VARNEL_EXE +
                    " URL=" + url + " LOCKED=http://127.0.0.1:" + port + "/private";
  run(kNoBus + env + " dbus-run-session -- sh " + (dir / "connect.sh").string() + " >/dev/null");
  auto answer = [&](const char* name) {
    std::ifstream in(dir / name);
    std::string line;
    std::getline(in, line);
    return line;
  };
  const std::string locked = answer("locked"), where = answer("where"), info = answer("info"), again = answer("again");
  EXPECT_TRUE(where.starts_with("\"" + (dir / "home").string())) << where;
  EXPECT_TRUE(where.ends_with("/books\"")) << where;
  EXPECT_NE(info.find("\"network\":true"), std::string::npos) << info;
  EXPECT_NE(info.find("\"online\":true"), std::string::npos) << info;
  EXPECT_NE(info.find("\"fs\":\"fuse.gvfsd-fuse\""), std::string::npos) << info;
  EXPECT_EQ(again, where) << "the second connect answers the same folder";
  // Without a window to ask in, a share that wants a password is refused.
  EXPECT_EQ(locked,
            "The system couldn't connect to 127.0.0.1. Check the address, the user name and the password. (the share "
            "asks for a password)");
  // The keyring daemon may still be clearing its own folder under it.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

TEST(NetMount, AServerWhoseCertificateCannotBeCheckedIsRefused) {
  if (!std::filesystem::exists("/usr/bin/openssl")) GTEST_SKIP() << "no openssl to make a certificate";
  auto dir = std::filesystem::temp_directory_path() / ("varnel-davs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "home");
  std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  run("/usr/bin/openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=shelf.invalid -keyout " + key + " -out " +
      cert);
  DavServer server(dir, {cert, key});
  ASSERT_NE(server.port, 0);
  std::string out = run(kNoBus + "HOME=" + (dir / "home").string() + " dbus-run-session -- " + VARNEL_EXE +
                        " --invoke net_mount '{\"url\":\"https://127.0.0.1:" + std::to_string(server.port) +
                        "/books\",\"user\":null}'");
  // The keyring daemon may still be clearing its own folder under it.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  if (out.find("mount service (gvfs) isn't running") != std::string::npos) GTEST_SKIP() << "no gvfs here";
  // Neither mounted nor taken for the user's own cancel.
  EXPECT_TRUE(out.starts_with("The system couldn't connect to 127.0.0.1. Check the address, the user name and the "
                              "password. (") &&
              out.ends_with(")\n"))
      << out;
}

}  // namespace
