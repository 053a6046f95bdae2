// nginx as the reference file server of the HTTP benchmarks: serves a
// folder's files on a free 127.0.0.1 port from a configuration written
// into that folder (with its logs and temporary files), ready once it
// answers. nginx-light is installed by hand: installing it starts a system
// service.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <boost/asio.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/bench_spawn.h"
#include "tests/http_client.h"

namespace varnel::bench {

inline std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

struct NginxOptions {
  std::string workers = "1";  // or "auto"
  int connections = 64;       // per worker
  bool nopush = false;        // tcp_nopush: full packets for large files
};

class Nginx {
 public:
  // Serves `root`; waits up to 2 s for the first answer.
  Nginx(const std::filesystem::path& root, const NginxOptions& o) : port_(free_port()) {
    namespace fs = std::filesystem;
    for (const char* d : {"tmp", "logs"}) fs::create_directories(root / d);
    const std::string log = (root / "logs/error.log").string();
    std::ofstream(root / "nginx.conf") << "daemon off;\nworker_processes " << o.workers << ";\npid "
                                       << (root / "nginx.pid").string() << ";\nerror_log " << log
                                       << ";\nevents { worker_connections " << o.connections
                                       << "; }\nhttp {\n  access_log off;\n  sendfile on;\n"
                                       << (o.nopush ? "  tcp_nopush on;\n" : "") << "  keepalive_requests 100000;\n"
                                       << "  client_body_temp_path " << (root / "tmp").string() << ";\n"
                                       << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root "
                                       << root.string() << ";\n    default_type application/octet-stream;\n  }\n}\n";
    pid_ = spawn_quiet({fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx", "-p", root.string(), "-e", log,
                        "-c", (root / "nginx.conf").string()});
    for (int i = 0; i < 100; ++i) {
      try {
        testing::HttpClient c(port_);
        return;
      } catch (...) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  // A graceful stop, waited for.
  ~Nginx() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGQUIT);
    ::waitpid(pid_, nullptr, 0);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
};

}  // namespace varnel::bench
