// `varnel --serve` as its own process under a 1,024-descriptor limit,
// against floods of idle connections, unfinished heads and oversized bodies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Served {
  pid_t pid = 0;
  unsigned short port = 0;
  std::string token;
};

// Starts the server with `ulimit -n fds`; the shell prints its pid first.
Served serve(int fds, FILE*& pipe) {
  std::string cmd = "ulimit -n " + std::to_string(fds) + " && echo $$ && exec " + VARNEL_EXE + " --serve 2>/dev/null";
  pipe = popen(cmd.c_str(), "r");
  Served s;
  char line[256] = {};
  if (!fgets(line, sizeof line, pipe)) return s;
  s.pid = std::atoi(line);
  if (!fgets(line, sizeof line, pipe)) return s;
  std::string url(line);  // http://127.0.0.1:PORT/?t=TOKEN
  s.port = static_cast<unsigned short>(std::atoi(url.c_str() + 17));
  s.token = url.substr(url.find("?t=") + 3);
  while (!s.token.empty() && (s.token.back() == '\n' || s.token.back() == '\r')) s.token.pop_back();
  return s;
}

long rss_kb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (f >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      f >> kb;
      return kb;
    }
  }
  return 0;
}

std::unique_ptr<tcp::socket> connect(asio::io_context& io, unsigned short port) {
  auto s = std::make_unique<tcp::socket>(io);
  s->connect({asio::ip::make_address("127.0.0.1"), port});
  timeval t{10, 0};
  ::setsockopt(s->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  return s;
}

// One command on a fresh connection; the status, or 0 when none came.
int call(asio::io_context& io, const Served& s) {
  auto c = connect(io, s.port);
  std::string req = "POST /ipc/cpu_count HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                    "\r\nX-Varnel-Token: " + s.token + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  boost::system::error_code ec;
  asio::write(*c, asio::buffer(req), ec);
  std::string reply;
  char buf[1024];
  while (!ec) {
    auto n = c->read_some(asio::buffer(buf), ec);
    reply.append(buf, n);
  }
  return reply.starts_with("HTTP/1.1 ") ? std::atoi(reply.c_str() + 9) : 0;
}

class LoopbackFlood : public ::testing::Test {
 protected:
  void SetUp() override {
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    if (r.rlim_max < 2048) GTEST_SKIP() << "the flood needs 2,048 descriptors here";
    r.rlim_cur = std::min<rlim_t>(r.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &r);
    served_ = serve(1024, pipe_);
    ASSERT_GT(served_.port, 0);
  }
  void TearDown() override {
    if (served_.pid > 0) kill(served_.pid, SIGTERM);
    if (pipe_) pclose(pipe_);
  }
  FILE* pipe_ = nullptr;
  Served served_;
  asio::io_context io_;
};

TEST_F(LoopbackFlood, IdleConnectionsPastTheDescriptorLimitLeaveRequestsAnswered) {
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (int i = 0; i < 1100; ++i) idle.push_back(connect(io_, served_.port));
  // Before the mend no answer ever came (the call gives up after 10 s);
  // bench/ipc_bench.cpp times it.
  EXPECT_EQ(call(io_, served_), 200);
}

long threads_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (f >> key)
    if (key == "Threads:") {
      long n = 0;
      f >> n;
      return n;
    }
  return 0;
}

// Before, some 200 request lines that never ended made every page load and
// command "Too many connections." for as long as they were held.
TEST_F(LoopbackFlood, RequestLinesThatNeverEndHoldNoThreadAndLeaveRoom) {
  std::vector<std::unique_ptr<tcp::socket>> partial;
  for (int i = 0; i < 300; ++i) {
    partial.push_back(connect(io_, served_.port));
    asio::write(*partial.back(), asio::buffer(std::string("GET / HTTP/1.1\r\n")));
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call(io_, served_), 200);
  EXPECT_LT(threads_of(served_.pid), 64);
}

TEST_F(LoopbackFlood, OversizedBodiesAreNeverHeld) {
  long before = rss_kb(served_.pid);
  std::vector<std::unique_ptr<tcp::socket>> uploads;
  std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 10; ++i) {
    uploads.push_back(connect(io_, served_.port));
    std::string head = "POST /ipc/cpu_count HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(served_.port) +
                       (i % 2 ? "\r\nX-Varnel-Token: " + served_.token : std::string()) +
                       "\r\nContent-Length: 61865984\r\n\r\n";
    boost::system::error_code ec;
    asio::write(*uploads.back(), asio::buffer(head), ec);
    // Keep pushing until the server stops taking it.
    for (int mb = 0; mb < 8 && !ec; ++mb) asio::write(*uploads.back(), asio::buffer(chunk), ec);
  }
  EXPECT_EQ(call(io_, served_), 200);
  long after = rss_kb(served_.pid);
  EXPECT_LT(after - before, 40 * 1024) << before << " kB then " << after << " kB";
}

}  // namespace
