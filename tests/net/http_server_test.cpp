/*
 * Checks the HTTP server over live loopback sockets: how bodies are framed in both directions,
 * what happens at the request and connection limits, which deadlines end a connection, and how it
 * shuts down. Running keeps the request loop on its own thread while a test talks to it through
 * HttpClient for complete exchanges, or through Raw for clients that send half a head or nothing.
 * Handlers run off the test's thread, so what they share with it goes through a mutex or an
 * atomic. The sleeps between connections set their age and let the server notice them, so they are
 * part of what is tested.
 */
#include "net/http_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/http_client.h"

namespace varnel::net {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using testing::HttpClient;

// Counts all threads of the process, the test's own included, so a result means something only
// when compared with an earlier count.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A server whose request loop runs on its own thread until the test ends.
class Running {
 public:
  // limit is how many requests may be handled at once, while limits holds the deadlines and
  // connection caps.
  Running(std::size_t limit, Handler handler, Limits limits = {}) {
    auto bound = Server::bind("127.0.0.1", 0, limits);
    EXPECT_TRUE(bound.ok());
    server_ = *bound;
    // Takes copies of limit and handler, because the constructor's parameters are gone while the
    // loop still runs.
    loop_ = std::thread([this, limit, handler] { serve(*server_, limit, handler); });
  }
  ~Running() { stop(); }
  // unblock makes serve return so that the join can finish. The joinable check allows a second
  // call, such as the destructor's after an explicit stop.
  void stop() {
    server_->unblock();
    if (loop_.joinable()) loop_.join();
  }
  std::uint16_t port() const { return server_->port(); }

 private:
  std::shared_ptr<Server> server_;
  std::thread loop_;
};

// A GET in HTTP/1.0, read to the end of its answer.
http::response<http::string_body> get_as_http10(std::uint16_t port, const char* path) {
  HttpClient old(port);
  // The 10 stands for HTTP/1.0. An answer without a length or chunks is then read until the server
  // closes, so the read below returns only once the connection has ended.
  http::request<http::empty_body> req{http::verb::get, path, 10};
  req.set(http::field::host, "127.0.0.1");
  http::write(old.socket(), req);
  http::response<http::string_body> res;
  http::read(old.socket(), old.buffer(), res);
  return res;
}

TEST(HttpServer, KeepAliveWithStreamedBodiesBothWays) {
  // Reads the body to its end before any answer, because a request with unread body would have its
  // connection closed and the later requests here share one.
  Running s(8, [](Request& req) {
    std::uint64_t got = 0;
    char buf[4096];
    while (std::size_t n = req.read_body(buf, sizeof buf)) got += n;
    if (req.url() == "/stream") {
      // The 7 keeps the total from being a multiple of a round buffer size, so the last piece is a
      // short one.
      auto left = std::make_shared<std::uint64_t>(3 * 1000 * 1000 + 7);
      Response r;
      r.length = *left;
      r.reader = [left](char* b, std::size_t size) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, *left));
        std::fill(b, b + n, 'z');
        *left -= n;
        return n;
      };
      return req.respond(std::move(r));
    }
    req.respond(Response::text(200, req.method() + " " + std::to_string(got)));
  });
  HttpClient c(s.port());
  EXPECT_EQ(c.request(http::verb::post, "/echo", {}, std::string(100000, 'a')).body, "POST 100000");
  auto big = c.request(http::verb::get, "/stream");
  EXPECT_EQ(big.body.size(), 3000007u);
  EXPECT_EQ(big.body.find_first_not_of('z'), std::string::npos);
  // HEAD keeps the length but sends no body, so the connection stays usable.
  auto head = c.request(http::verb::head, "/echo");
  // The body would have been "HEAD 0", the method and a count of zero: six characters.
  EXPECT_EQ(head.headers["content-length"], "6");
  EXPECT_EQ(c.request(http::verb::get, "/echo").body, "GET 0");
}

// A body of unknown length goes in chunks as the reader gives them and the
// connection stays usable; a reader that fails cuts the answer off.
TEST(HttpServer, BodiesOfUnknownLengthGoInChunks) {
  Running s(8, [](Request& req) {
    // Built anew for each request, so the second /pieces on the same connection gets the full list
    // again.
    auto pieces = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"ab", "", "cde"});
    bool broken = req.url() == "/broken";
    Response r;
    r.chunked = true;
    r.reader = [pieces, broken](char* b, std::size_t size) -> std::size_t {
      // 0 ends the body properly. kReaderFailed ends it without the closing chunk, which is how
      // the client can tell that the answer is incomplete.
      if (pieces->empty()) return broken ? Response::kReaderFailed : 0;
      std::string p = pieces->front();
      pieces->erase(pieces->begin());
      // The empty piece turns into a dash, which is why the expected body is "ab-cde".
      if (p.empty()) p = "-";  // a reader never gives 0 mid-body
      EXPECT_LE(p.size(), size);
      std::copy(p.begin(), p.end(), b);
      return p.size();
    };
    req.respond(std::move(r));
  });
  HttpClient c(s.port());
  auto r = c.request(http::verb::get, "/pieces");
  EXPECT_EQ(r.headers["transfer-encoding"], "chunked");
  EXPECT_EQ(r.headers.count("content-length"), 0u);
  EXPECT_EQ(r.body, "ab-cde");
  EXPECT_EQ(c.request(http::verb::get, "/pieces").body, "ab-cde");  // same connection
  // The pieces arrive as before but the final chunk does not, so the client's read fails instead
  // of returning a short body.
  EXPECT_THROW(c.request(http::verb::get, "/broken"), boost::system::system_error);

  // HTTP/1.0 has no chunks: the body ends with the connection.
  auto res = get_as_http10(s.port(), "/pieces");
  EXPECT_EQ(res.body(), "ab-cde");
  EXPECT_FALSE(res.keep_alive());
}

// A body the answering thread pushes: whole, it goes with its length; in
// pieces, as chunks; a producer that gives up cuts the answer off. The
// connection stays usable after either whole form.
TEST(HttpServer, PushedBodiesGoWholeOrInChunks) {
  Running s(8, [](Request& req) {
    const std::string url = req.url();
    Response r;
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    r.producer = [url](BodySink& sink) {
      // After whole the answer is finished, so a further write has to report false; the negation
      // turns that into success.
      if (url == "/whole") return sink.whole("all of it") && !sink.write("more");  // once only
      // A producer that succeeds without writing gives an empty body with length 0, not a chunked
      // one.
      if (url == "/empty") return true;
      // The empty write must succeed and send nothing: a chunk of size zero would mark the end of
      // the body, and the 300,000 bytes after it would be lost.
      bool wrote = sink.write("ab") && sink.write("") && sink.write(std::string(300000, 'c'));
      // On /broken all writes went through and the producer still reports failure, so the client
      // must see a cut answer despite having every byte.
      return wrote && url != "/broken";
    };
    req.respond(std::move(r));
  });
  HttpClient c(s.port());
  auto whole = c.request(http::verb::get, "/whole");
  EXPECT_EQ(whole.body, "all of it");
  EXPECT_EQ(whole.headers["content-length"], "9");
  EXPECT_EQ(whole.headers["content-type"], "application/octet-stream");
  auto empty = c.request(http::verb::get, "/empty");
  EXPECT_EQ(empty.headers["content-length"], "0");
  EXPECT_EQ(empty.body, "");
  auto pieces = c.request(http::verb::get, "/pieces");
  EXPECT_EQ(pieces.headers["transfer-encoding"], "chunked");
  EXPECT_EQ(pieces.body, "ab" + std::string(300000, 'c'));
  EXPECT_EQ(c.request(http::verb::get, "/whole").body, "all of it");  // same connection
  EXPECT_THROW(c.request(http::verb::get, "/broken"), boost::system::system_error);

  // HTTP/1.0 has no chunks: the pieces end with the connection.
  auto res = get_as_http10(s.port(), "/pieces");
  EXPECT_EQ(res.body().size(), 300002u);
  EXPECT_FALSE(res.keep_alive());
}

TEST(HttpServer, ARequestWhoseBodyWasLeftUnreadClosesItsConnection) {
  Running s(8, [](Request& req) { req.respond(Response::text(200, "ignored")); });
  HttpClient c(s.port());
  auto r = c.request(http::verb::post, "/x", {}, std::string(5000, 'b'));
  EXPECT_EQ(r.body, "ignored");
  // The 5000 unread bytes would otherwise be taken for the start of the next request, so the
  // server announces that it will close.
  EXPECT_EQ(r.headers["connection"], "close");
  char byte;
  boost::system::error_code ec;
  c.socket().read_some(asio::buffer(&byte, 1), ec);
  // The end must be an orderly close; a reset would give another error here.
  EXPECT_EQ(ec, asio::error::eof);
}

TEST(HttpServer, ChunkedRequestBodiesAreRead) {
  Running s(8, [](Request& req) {
    auto body = req.read_all(1 << 20);
    req.respond(Response::text(200, body ? *body : "failed"));
  });
  HttpClient c(s.port());
  http::request<http::string_body> req{http::verb::post, "/", 11};
  req.set(http::field::host, "127.0.0.1");
  // Switches the request from a Content-Length to chunks, so the server learns where the body ends
  // from the framing alone.
  req.chunked(true);
  req.body() = "hello chunks";
  http::write(c.socket(), req);
  http::response<http::string_body> res;
  http::read(c.socket(), c.buffer(), res);
  EXPECT_EQ(res.body(), "hello chunks");
}

TEST(HttpServer, BeyondTheLimitRequestsGetBusyAtOnce) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int waiting = 0;
  // Declared after the mutex, the condition variable and the flag, so the server is stopped before
  // the things its handlers wait on are destroyed.
  Running s(2, [&](Request& req) {
    std::unique_lock lock(mu);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    req.respond(Response::text(200, "done"));
  });
  std::vector<std::thread> slow;
  for (int i = 0; i < 2; ++i)
    slow.emplace_back([&] { EXPECT_EQ(HttpClient(s.port()).request(http::verb::get, "/").body, "done"); });
  {
    std::unique_lock lock(mu);
    // Waits until both handlers are inside and so hold both slots; a third request sent earlier
    // could still have found one free.
    cv.wait(lock, [&] { return waiting == 2; });
  }
  auto busy = HttpClient(s.port()).request(http::verb::get, "/");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "Server busy");
  {
    std::lock_guard lock(mu);
    // Set under the lock, so a handler cannot check the flag and then miss the notification.
    release = true;
  }
  cv.notify_all();
  for (auto& t : slow) t.join();
  // The slots come back when their requests end, so the same server answers normally again.
  EXPECT_EQ(HttpClient(s.port()).request(http::verb::get, "/").body, "done");
}

TEST(HttpServer, ThreadsEndWithTheirRequestsAndConnections) {
  // Taken before the server exists, so its loop thread has to be gone as well at the end.
  std::size_t before = thread_count();
  {
    Running s(64, [](Request& req) { req.respond(Response::text(200, "ok")); });
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t)
      clients.emplace_back([&] {
        HttpClient c(s.port());
        // Four clients with 2500 requests each make 10,000, so even a rare leftover thread would
        // show in the count.
        for (int i = 0; i < 2500; ++i) ASSERT_EQ(c.request(http::verb::get, "/").status, 200);
      });
    for (auto& t : clients) t.join();
  }
  // Detached request and connection threads wind down on their own.
  for (int i = 0; i < 200 && thread_count() > before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // The wait above lasts at most 200 times 25 ms, which is 5 s; a thread still there after that
  // counts as left behind.
  EXPECT_EQ(thread_count(), before);
}

TEST(HttpServer, UnblockEndsTheStreamAndFreesThePort) {
  auto first = Server::bind("127.0.0.1", 0);
  ASSERT_TRUE(first.ok());
  std::uint16_t port = (*first)->port();
  auto taken = Server::bind("127.0.0.1", port);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "Address already in use");

  HttpClient idle(port);  // a kept-alive connection waiting for its next request
  // next blocks until a request comes or the server is unblocked. The idle connection sends
  // nothing, so only unblock can end this wait, and it must give an empty result.
  std::thread waiter([&] { EXPECT_FALSE((*first)->next().has_value()); });
  (*first)->unblock();
  waiter.join();
  char byte;
  boost::system::error_code ec;
  idle.socket().read_some(asio::buffer(&byte, 1), ec);
  // Either a close or a reset will do here; what matters is that the idle connection does not stay
  // open.
  EXPECT_TRUE(ec);
  // first still owns the old server at this point, so it was unblock and not destruction that gave
  // the port back.
  EXPECT_TRUE(Server::bind("127.0.0.1", port).ok());
}

TEST(HttpServer, MalformedRequestsAndBadHeadersAreHandled) {
  Running s(8, [](Request& req) {
    Response r = Response::text(200, "x");
    r.headers.emplace_back("Bad Name", "v");
    r.headers.emplace_back("X-Split", "a\r\nInjected: 1");
    req.respond(std::move(r));
  });
  HttpClient c(s.port());
  auto r = c.request(http::verb::get, "/");
  // Had the line break in the X-Split value gone out as it is, the client would have read Injected
  // as a header of its own.
  EXPECT_EQ(r.headers.count("injected"), 0u);
  // The handler sets no such header: the server sends it when it will not pass on what the handler
  // gave.
  EXPECT_EQ(r.headers["x-ignore"], "1");

  HttpClient raw(s.port());
  std::string junk = "NOT HTTP AT ALL\r\n\r\n";
  asio::write(raw.socket(), asio::buffer(junk));
  http::response<http::string_body> res;
  http::read(raw.socket(), raw.buffer(), res);
  EXPECT_EQ(res.result_int(), 400u);

  HttpClient huge(s.port());
  // The head is complete and well formed, so its size alone is at fault, and the status is 431
  // rather than the 400 for junk.
  std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n";
  asio::write(huge.socket(), asio::buffer(head));
  http::response<http::string_body> large;
  http::read(huge.socket(), huge.buffer(), large);
  EXPECT_EQ(large.result_int(), 431u);
}

// A raw client connection that sends what it is told.
class Raw {
 public:
  explicit Raw(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Kept instead of checked, so a connection that fails does not stop the test from the
    // constructor.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Raw() { ::close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL because a test may write to a connection the server has already ended, which
  // would otherwise kill the process with SIGPIPE. The result is dropped for the same reason.
  void send(std::string_view bytes) { [[maybe_unused]] auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Whether the server ended the connection within `ms` (bytes it sent
  // before are read and dropped).
  bool ended_within(int ms) {
    // The deadline is fixed once, so a server that keeps sending cannot stretch the wait. A false
    // result always takes the whole time.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[65536];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, where the time left decides.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      // 0 is an orderly close and a negative result a reset; both count as ended.
      if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(HttpServer, WaitingConnectionsHoldNoThreadAndMeetTheirDeadlines) {
  Limits limits;
  limits.head = std::chrono::milliseconds(400);
  limits.idle = std::chrono::milliseconds(400);
  Running s(
      8, [](Request& req) { req.respond(Response::text(200, "ok")); }, limits);
  // Taken with the server running, so its own threads are already in the count.
  std::size_t before = thread_count();
  std::vector<std::unique_ptr<Raw>> silent, partial;
  for (int i = 0; i < 300; ++i) silent.push_back(std::make_unique<Raw>(s.port()));
  for (int i = 0; i < 50; ++i) {
    partial.push_back(std::make_unique<Raw>(s.port()));
    partial.back()->send("GET / HTTP/1.1\r\nHost: x\r\n");
  }
  HttpClient kept(s.port());
  EXPECT_EQ(kept.request(http::verb::get, "/").body, "ok");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // 351 connections are open by now: 300 silent, 50 with half a head and one kept alive. Fewer
  // than four extra threads means that waiting takes none per connection.
  EXPECT_LT(thread_count(), before + 4);
  // Past the head deadline the silent and the partial ones are gone, a
  // byte a while does not keep a head open, and an idle kept-alive one
  // goes too.
  Raw dribble(s.port());
  // Six bytes 100 ms apart take 600 ms. No gap reaches the 400 ms limit but the sum does, so a
  // deadline restarted by each byte would never fire.
  for (int i = 0; i < 6; ++i) {
    dribble.send("G");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(dribble.ended_within(1000));
  EXPECT_TRUE(silent.front()->ended_within(1000));
  EXPECT_TRUE(silent.back()->ended_within(1000));
  EXPECT_TRUE(partial.back()->ended_within(1000));
  boost::system::error_code ec;
  char b;
  // No byte may arrive, just the end: the idle connection is closed without an answer.
  EXPECT_EQ(kept.socket().read_some(asio::buffer(&b, 1), ec), 0u);
  EXPECT_TRUE(ec);
}

TEST(HttpServer, AtTheCapTheLeastProgressMakesRoomNeverOneBeingServed) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  Limits limits;
  // Below the 8 requests allowed at once, so it is the connection cap that decides in this test
  // and not the request slots.
  limits.max_connections = 4;
  Running s(
      8,
      [&](Request& req) {
        if (req.url() == "/hold") {
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return release; });
        }
        req.respond(Response::text(200, "ok"));
      },
      limits);
  Raw served(s.port());
  served.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  Raw partial_old(s.port());
  partial_old.send("GET / HTTP/1.1\r\n");
  // The pauses give the connections a clear order of age; without them the server could take them
  // in another order and make room differently.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Raw partial_new(s.port());
  partial_new.send("GET / HTTP/1.1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Raw silent(s.port());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The one with no byte goes first, then the partial heads, oldest first.
  EXPECT_EQ(HttpClient(s.port()).request(http::verb::get, "/").body, "ok");
  // served, the two partial heads and silent filled the four places, so the client above was the
  // fifth, and the one that had sent nothing had to go.
  EXPECT_TRUE(silent.ended_within(1000));
  EXPECT_FALSE(partial_old.ended_within(300));
  Raw partial_newest(s.port());
  partial_newest.send("GET / HTTP/1.1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // partial_newest took the free place, so this client is again the fifth. No connection without a
  // byte is left, and the oldest partial head makes room.
  EXPECT_EQ(HttpClient(s.port()).request(http::verb::get, "/").body, "ok");
  EXPECT_TRUE(partial_old.ended_within(1000));
  EXPECT_FALSE(partial_new.ended_within(300));
  // With only connections being served, a newcomer is busy.
  std::vector<std::unique_ptr<Raw>> more;
  // served and the two newer partial heads remain. The first /hold takes the fourth place, the
  // second pushes out partial_new and the third partial_newest, so all four are then being served.
  for (int i = 0; i < 3; ++i) {
    more.push_back(std::make_unique<Raw>(s.port()));
    more.back()->send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(partial_new.ended_within(1000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Raw late(s.port());
  late.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  // late sent a complete request, but no connection may make way for it, so its own is the one
  // that ends.
  EXPECT_TRUE(late.ended_within(2000));
  // The oldest connection of all has outlived each round, because its request is still being
  // handled.
  EXPECT_FALSE(served.ended_within(100));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
}

TEST(HttpServer, OneAddressMakesRoomAmongItsOwnConnections) {
  Limits limits;
  limits.per_address = 3;
  Running s(
      8, [](Request& req) { req.respond(Response::text(200, "ok")); }, limits);
  // Declarators are initialized from left to right, so a connects first. All three come from the
  // loopback address and fill its share of 3.
  Raw a(s.port()), b(s.port()), c(s.port());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(HttpClient(s.port()).request(http::verb::get, "/").body, "ok");
  // None of the three has sent a byte, so age decides and the fourth connection from that address
  // costs the oldest its place.
  EXPECT_TRUE(a.ended_within(1000));
  EXPECT_FALSE(b.ended_within(100));
}

TEST(HttpServer, AStalledClientGivesBackItsSlotThenItsConnection) {
  Limits limits;
  limits.progress = std::chrono::milliseconds(1500);
  std::atomic<bool> body_ended{false};
  // With a single slot, any later answer shows that the stalled request no longer holds it.
  Running s(
      1,
      [&](Request& req) {
        if (req.url() == "/big") {
          Response r;
          // 512 MiB is far more than the socket buffers take, so the server's writes come to a
          // stop once the client does not read.
          r.length = 512ull << 20;
          r.reader = [](char* b, std::size_t size) {
            std::memset(b, 'x', size);
            return size;
          };
          return req.respond(std::move(r));
        }
        if (req.url() == "/upload") {
          char buf[100];
          while (req.read_body(buf, sizeof buf) > 0) {
          }
          // Reached after 10 of the 100 promised bytes: read_body gives 0 also when it stops
          // waiting, so a handler cannot take 0 as proof of a complete body.
          body_ended = true;
        }
        req.respond(Response::text(200, "ok"));
      },
      limits);
  Raw reader_gone(s.port());
  reader_gone.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");  // and never reads
  // Longer than the 1500 ms progress limit, so the blocked write has run out of time before the
  // next request asks for the slot.
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  EXPECT_EQ(HttpClient(s.port()).request(http::verb::get, "/").body, "ok");
  EXPECT_TRUE(reader_gone.ended_within(3000));
  // A body that stops arriving gives its slot to the next request at
  // once, then ends its read.
  Raw stalled(s.port());
  stalled.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789");
  // Well short of the 1500 ms limit, so the slot must come free while the read is still waiting
  // and not because the read failed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(HttpClient(s.port()).request(http::verb::get, "/").body, "ok");
  EXPECT_TRUE(stalled.ended_within(4000));
  // The handler sets the flag on its own thread, possibly just after the connection closes, so it
  // gets up to a second to appear.
  for (int i = 0; i < 100 && !body_ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(body_ended);
}

}  // namespace
}  // namespace varnel::net
