// Starts tests/translate/fake_llm.py (a scriptable OpenAI-compatible server
// on 127.0.0.1) for the life of the object.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "tests/http_client.h"

extern char** environ;

namespace varnel::testing {

class FakeLlm {
 public:
  // Blocks in fscanf until the child prints a port number on its stdout, so port() and base() are
  // usable as soon as the object exists.
  FakeLlm() {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child must not keep the parent's ends. With its own copy of the write end of its stdin,
    // it would never see end of file there.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string script = VARNEL_SOURCE_DIR "/tests/translate/fake_llm.py";
    char* argv[] = {const_cast<char*>("python3"), script.data(), nullptr};
    if (posix_spawnp(&pid_, "python3", &fa, nullptr, argv, environ) != 0) throw std::runtime_error("python3");
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // Stays open for the life of the object; closing it is how the destructor tells the child to
    // stop.
    stdin_ = in[1];
    FILE* f = ::fdopen(out[0], "r");
    if (!f || std::fscanf(f, "%hu", &port_) != 1) throw std::runtime_error("fake server gave no port");
    std::fclose(f);
  }
  // Closing the pipe gives the child end of file on stdin. waitpid then blocks until it exits and
  // reaps it, so the script has to end by itself at that point.
  ~FakeLlm() {
    ::close(stdin_);
    int status = 0;
    if (::waitpid(pid_, &status, 0) < 0) ::kill(pid_, SIGKILL);
  }
  // A copy would close the same descriptor and wait for the same child twice.
  FakeLlm(const FakeLlm&) = delete;
  FakeLlm& operator=(const FakeLlm&) = delete;

  unsigned short port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Queues a reply or a list of them (see fake_llm.py).
  void script(const nlohmann::json& replies) {
    // A single reply is wrapped, so the server is sent an array in both cases.
    auto list = replies.is_array() ? replies : nlohmann::json::array({replies});
    HttpClient(port_).request(boost::beast::http::verb::post, "/_script", {}, list.dump());
  }
  nlohmann::json requests() {
    return nlohmann::json::parse(HttpClient(port_).request(boost::beast::http::verb::get, "/_requests").body);
  }
  int max_chat_in_flight() {
    auto s = nlohmann::json::parse(HttpClient(port_).request(boost::beast::http::verb::get, "/_stats").body);
    return s["max_chat_in_flight"].get<int>();
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  unsigned short port_ = 0;
};

// A chat reply whose first choice says `content`.
inline nlohmann::json chat_reply(const std::string& content) {
  // chat_reply("hi") gives the body {"choices":[{"message":{"content":"hi"}}]}; the extra brace
  // level makes choices an array of one object.
  return {{"path", "/v1/chat/completions"}, {"body", {{"choices", {{{"message", {{"content", content}}}}}}}}};
}

// A port with no listener: bound once, then released.
inline unsigned short free_port() {
  boost::asio::io_context io;
  // Port 0 lets the system choose. The acceptor closes on return, so nothing reserves the port
  // afterwards.
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

}  // namespace varnel::testing
