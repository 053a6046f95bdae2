// A stand-in for the managed server's "java": copied into a test release,
// it serves GET /api/v1/settings/about on port 4567 (and 404 for any other
// path; "/hold" is never answered) the way the real server does once it is
// up. Like the real server it listens on the address its setting
// "-Dsuwayomi.tachidesk.config.server.ip=" names; without that setting the
// real one would listen on every address, so the stand-in refuses to start
// (exit status 5).
//
// Environment (inherited from the program that starts it):
//   VARNEL_FAKE_JAVA_DELAY_MS  wait this long before listening (default 0)
//   VARNEL_FAKE_JAVA_MUTE=1    never listen
//   VARNEL_FAKE_JAVA_TERM=ignore  ignore SIGTERM (default: end on it)
//   VARNEL_FAKE_JAVA_ARGS=FILE    write the arguments there, one a line
// SIGUSR1 turns the process into `sleep 600` (the same id, another program).
// The version it reports is the first line of the file "version" beside the
// executable, else "v1.0.0".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace {
void become_sleep(int) {
  char sleep[] = "sleep", secs[] = "600";
  char* args[] = {sleep, secs, nullptr};
  ::execvp("sleep", args);
}
}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kIp = "-Dsuwayomi.tachidesk.config.server.ip=";
  std::string ip;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with(kIp)) ip = argv[i] + kIp.size();
  in_addr bind_to{};
  if (ip.empty() || ::inet_pton(AF_INET, ip.c_str(), &bind_to) != 1) {
    std::fprintf(stderr, "fake_java: no %s<address>: the server would listen on every address\n", kIp.data());
    return 5;
  }
  ::signal(SIGUSR1, become_sleep);
  const char* term = std::getenv("VARNEL_FAKE_JAVA_TERM");
  if (term && std::string(term) == "ignore") ::signal(SIGTERM, SIG_IGN);
  if (const char* file = std::getenv("VARNEL_FAKE_JAVA_ARGS")) {
    std::ofstream out(file);
    for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
  }
  std::string version = "v1.0.0";
  {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::ifstream in(exe.parent_path() / "version");
    std::string line;
    if (in && std::getline(in, line) && !line.empty()) version = line;
  }
  const char* mute = std::getenv("VARNEL_FAKE_JAVA_MUTE");
  if (mute && std::string(mute) == "1")
    for (;;) ::pause();
  if (const char* d = std::getenv("VARNEL_FAKE_JAVA_DELAY_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(d)));

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(4567);
  a.sin_addr = bind_to;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) return 3;
  const std::string about = R"({"name":"Suwayomi-Server","version":")" + version + R"(","revision":"r1"})";
  for (;;) {
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::thread([c, about] {
      std::string req;
      char buf[2048];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      // A client that stays connected, as a browser tab would.
      if (req.starts_with("GET /hold "))
        for (;;) ::pause();
      const bool hit = req.starts_with("GET /api/v1/settings/about ");
      std::string res =
          hit ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(about.size()) +
                    "\r\nConnection: close\r\n\r\n" + about
              : std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      ssize_t w = ::write(c, res.data(), res.size());
      (void)w;
      ::close(c);
    }).detach();
  }
}
