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
#include <sstream>
#include <string>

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
const char* kDavServer = R"(import http.server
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
print(s.server_address[1], flush=True)
s.serve_forever()
)";

TEST(NetMount, MountsAWebDavShareAndProbesIt) {
  if (!std::filesystem::exists("/usr/libexec/gvfsd-fuse") || !std::filesystem::exists("/dev/fuse"))
    GTEST_SKIP() << "no FUSE view of the session's mounts here";
  auto dir = std::filesystem::temp_directory_path() / ("varnel-dav-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "home");
  std::ofstream(dir / "dav.py") << kDavServer;
  int out_pipe[2];
  ASSERT_EQ(::pipe(out_pipe), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  std::string script_path = (dir / "dav.py").string();
  char* argv[] = {const_cast<char*>("python3"), script_path.data(), nullptr};
  pid_t server = 0;
  ASSERT_EQ(posix_spawnp(&server, "python3", &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  char line[32] = {};
  ASSERT_GT(::read(out_pipe[0], line, sizeof line - 1), 0);
  ::close(out_pipe[0]);
  std::string port = std::to_string(std::stoi(line));

  std::string url = "http://127.0.0.1:" + port + "/books";
  std::ofstream(dir / "connect.sh") << R"("$VARNEL" --invoke net_mount "{\"url\":\"$LOCKED\",\"user\":\"reader\"}"
p=$("$VARNEL" --invoke net_mount "{\"url\":\"$URL\",\"user\":null}")
echo "$p"
"$VARNEL" --invoke library_root_info "{\"roots\":[$p]}"
"$VARNEL" --invoke net_mount "{\"url\":\"$URL\",\"user\":null}"
gio mount -u "dav://${URL#http://}" >/dev/null 2>&1
)";
  std::string env = "HOME=" + (dir / "home").string() + " VARNEL=" + VARNEL_EXE + " URL=" + url +
                    " LOCKED=http://127.0.0.1:" + port + "/private";
  std::string out = run(kNoBus + env + " dbus-run-session -- sh " + (dir / "connect.sh").string());
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);

  std::istringstream lines(out);
  std::string where, info, again, locked;
  std::getline(lines, locked);
  std::getline(lines, where);
  std::getline(lines, info);
  std::getline(lines, again);
  EXPECT_TRUE(where.starts_with("\"" + (dir / "home").string())) << out;
  EXPECT_TRUE(where.ends_with("/books\"")) << out;
  EXPECT_NE(info.find("\"network\":true"), std::string::npos) << info;
  EXPECT_NE(info.find("\"online\":true"), std::string::npos) << info;
  EXPECT_NE(info.find("\"fs\":\"fuse.gvfsd-fuse\""), std::string::npos) << info;
  EXPECT_EQ(again, where) << "the second connect answers the same folder";
  // Without a window to ask in, a share that wants a password is refused.
  EXPECT_EQ(locked,
            "The system couldn't connect to 127.0.0.1. Check the address, the user name and the password. (the share "
            "asks for a password)");
  std::filesystem::remove_all(dir);
}

}  // namespace
