// The fake relay service of the agent's tests and benchmark: a test CA and
// a server certificate for 127.0.0.1 made by openssl, and fake_relay.py (or
// another program speaking its command lines, such as the benchmark's
// fast_relay) started as a child on 127.0.0.1 and steered through its
// control port.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace varnel::testing {

// Writes relay.pem and relay.key into `out`, a certificate for `names` (a
// subjectAltName value) signed by the CA in `ca`; false when openssl failed.
inline bool make_relay_cert(const std::filesystem::path& ca, const std::filesystem::path& out,
                            const std::string& names) {
  std::filesystem::create_directories(out);
  std::ofstream(out / "ext.cnf") << "subjectAltName=" << names
                                 << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  const std::string o = "'" + out.string() + "'", c = "'" + ca.string() + "'";
  const std::string cmd = "cd " + o +
                          " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                          " -keyout relay.key -out relay.csr -subj /CN=relay" +
                          " && openssl x509 -req -in relay.csr -CA " + c + "/ca.pem -CAkey " + c +
                          "/ca.key -CAcreateserial -out relay.pem -days 2 -extfile ext.cnf";
  return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
}

// Writes ca.pem and ca.key, and relay.pem and relay.key for the address
// 127.0.0.1 only, into `dir`; false when openssl failed.
inline bool make_test_ca(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const std::string cmd = "cd '" + dir.string() +
                          "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                          " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Varnel Test CA'"
                          " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign";
  return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0 && make_relay_cert(dir, dir, "IP:127.0.0.1");
}

// Debian's own interpreter, which has python3-websockets.
inline constexpr const char* kPython = "/usr/bin/python3";

class FakeRelay {
 public:
  // Starts the relay with relay.pem and relay.key in `dir`;
  // `program` replaces fake_relay.py when given.
  explicit FakeRelay(const std::filesystem::path& dir, int queue = 4, const std::string& program = {}) : control_(io_) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = std::string(VARNEL_SOURCE_DIR) + "/tests/opds/fake_relay.py";
    std::vector<std::string> argv = {kPython,   script,
                                     "--cert",  (dir / "relay.pem").string(),
                                     "--key",   (dir / "relay.key").string(),
                                     "--queue", std::to_string(queue)};
    if (!program.empty())
      argv = {program, "--cert", (dir / "relay.pem").string(), "--key", (dir / "relay.key").string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c;
    while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    int ws = 0, ctl = 0;
    if (std::sscanf(line.c_str(), "READY %d %d", &ws, &ctl) != 2) return;
    port_ = static_cast<std::uint16_t>(ws);
    boost::system::error_code ec;
    control_.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(ctl)}, ec);
    ok_ = !ec;
  }
  ~FakeRelay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  std::string url() const { return "wss://127.0.0.1:" + std::to_string(port_) + "/opds-agent"; }

  nlohmann::json call(const nlohmann::json& cmd) {
    std::string line = cmd.dump() + "\n";
    boost::asio::write(control_, boost::asio::buffer(line));
    std::size_t n = boost::asio::read_until(control_, buf_, '\n');
    std::string answer(boost::asio::buffers_begin(buf_.data()), boost::asio::buffers_begin(buf_.data()) + n);
    buf_.consume(n);
    return nlohmann::json::parse(answer);
  }
  nlohmann::json info() { return call({{"op", "info"}}); }
  bool send(const nlohmann::json& frame) { return call({{"op", "send"}, {"frame", frame}})["ok"] == true; }

  // Waits up to `timeout` for `done(info)`.
  template <class F>
  bool wait_for(F done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (done(info())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  bool ok_ = false;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket control_;
  boost::asio::streambuf buf_;
};

}  // namespace varnel::testing
