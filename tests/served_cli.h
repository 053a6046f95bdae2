// `varnel --serve` in a process of its own, for tests that need what
// lasts between calls or two calls at once.
#pragma once

#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/http_client.h"
#include "tests/library/page_fixture.h"

namespace varnel::testing {

// `varnel --serve` in a process of its own; the diagnostic log to a file.
class Served {
 public:
  // `exe` is the program; the cache folder and the log go into `dir`.
  // `prefix` goes before the program on its command line (an `env …`).
  Served(const std::string& exe, const std::filesystem::path& dir, const std::string& prefix = "")
      : log_(dir / "serve.log") {
    std::string cmd = "echo $$ && XDG_CACHE_HOME='" + (dir / "xdg-cache").string() + "' exec " + prefix + exe +
                      " --serve 2>'" + log_.string() + "'";
    pipe_ = popen(cmd.c_str(), "r");
    char line[256] = {};
    if (!fgets(line, sizeof line, pipe_)) return;
    pid_ = std::atoi(line);
    if (!fgets(line, sizeof line, pipe_)) return;
    std::string url(line);
    port_ = static_cast<unsigned short>(std::atoi(url.c_str() + 17));
    token_ = url.substr(url.find("?t=") + 3);
    while (!token_.empty() && std::isspace(static_cast<unsigned char>(token_.back()))) token_.pop_back();
  }
  ~Served() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (pipe_) pclose(pipe_);
  }
  unsigned short port() const { return port_; }
  const std::string& token() const { return token_; }
  pid_t pid() const { return pid_; }
  // GET of a path on the server, with the token.
  HttpReply get(const std::string& target) {
    HttpClient client(port_);
    return client.request(boost::beast::http::verb::get, target, {{"X-Varnel-Token", token_}});
  }
  // {"ok": …} or {"err": …}.
  nlohmann::ordered_json call(const std::string& name, const nlohmann::ordered_json& args) {
    HttpClient client(port_);
    auto reply = client.request(boost::beast::http::verb::post, "/ipc/" + name,
                                {{"X-Varnel-Token", token_}, {"Content-Type", "application/json"}}, args.dump());
    return nlohmann::ordered_json::parse(reply.body);
  }
  std::string log() const { return read_all(log_); }

 private:
  std::filesystem::path log_;
  FILE* pipe_ = nullptr;
  pid_t pid_ = 0;
  unsigned short port_ = 0;
  std::string token_;
};

}  // namespace varnel::testing
