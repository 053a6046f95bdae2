// A fake relay service for the agent's benchmark, in C++ so the relay end
// is never the slow one: a TLS WebSocket server on 127.0.0.1 (Beast over
// Asio ssl) plus a plain control port, speaking the same command lines as
// tests/opds/fake_relay.py (info, frames, send, drop, set) and printing the
// same "READY <websocket port> <control port>" line.
//
//   fast_relay --cert relay.pem --key relay.key
//
// One thread runs everything. Binary frames are counted (and kept unless
// count-only is set); with a rate, the relay waits after each binary frame
// as long as that rate allows, so the agent sees a slow reader. It ends
// when its parent does.
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/base64.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using nlohmann::json;
// The TCP stream under TLS. The TLS layer asks for one record (16 KiB) at a
// time; this one reads up to 1 MiB per system call and hands it out, so the
// relay spends its time on TLS rather than on receiving.
class ReadAheadStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using lowest_layer_type = tcp::socket;

  explicit ReadAheadStream(tcp::socket s) : inner_(std::move(s)) { buf_.reserve(kAhead); }

  executor_type get_executor() noexcept { return inner_.get_executor(); }
  lowest_layer_type& lowest_layer() noexcept { return inner_.socket(); }
  beast::tcp_stream& next_layer() noexcept { return inner_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          // The TLS layer reads zero bytes to have a handler run as if
          // posted: that never waits.
          if (buf_.size() > 0 || asio::buffer_size(b) == 0) {
            std::size_t n = asio::buffer_copy(b, buf_.data());
            buf_.consume(n);
            asio::post(inner_.get_executor(), beast::bind_front_handler(std::move(handler), error_code{}, n));
            return;
          }
          inner_.async_read_some(buf_.prepare(kAhead),
                                 [this, b, h = std::move(handler)](error_code ec, std::size_t got) mutable {
                                   buf_.commit(got);
                                   std::size_t n = asio::buffer_copy(b, buf_.data());
                                   buf_.consume(n);
                                   std::move(h)(n > 0 ? error_code{} : ec, n);
                                 });
        },
        token, buffers);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return inner_.async_write_some(buffers, std::forward<Token>(token));
  }

  friend void teardown(beast::role_type role, ReadAheadStream& s, error_code& ec) {
    using websocket::teardown;
    teardown(role, s.inner_, ec);
  }
  template <class Handler>
  friend void async_teardown(beast::role_type role, ReadAheadStream& s, Handler&& handler) {
    using websocket::async_teardown;
    async_teardown(role, s.inner_, std::forward<Handler>(handler));
  }

 private:
  static constexpr std::size_t kAhead = 1u << 20;
  beast::tcp_stream inner_;
  beast::flat_buffer buf_;
};

using Ws = websocket::stream<beast::ssl_stream<ReadAheadStream>>;

double monotonic() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Relay {
  asio::io_context io{1};
  ssl::context ctx{ssl::context::tls_server};
  std::shared_ptr<Ws> ws;  // the agent's connection while open
  json frames = json::array();
  json paths = json::array();
  int connections = 0;
  int active = 0;
  bool count_only = false;
  double rate = 0;  // bytes per second; 0: as fast as it comes
  std::uint64_t binary_bytes = 0;
  double last_binary = 0;

  awaitable<void> accept_websockets(tcp::acceptor& acceptor) {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
      if (ec) continue;
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }

  awaitable<void> session(tcp::socket socket) {
    auto conn = std::make_shared<Ws>(std::move(socket), ctx);
    error_code ec;
    co_await conn->next_layer().async_handshake(ssl::stream_base::server, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    beast::flat_buffer buf;
    http::request<http::empty_body> req;
    co_await http::async_read(conn->next_layer(), buf, req, asio::redirect_error(use_awaitable, ec));
    if (ec || !websocket::is_upgrade(req)) co_return;
    conn->read_message_max(0);
    conn->auto_fragment(false);
    co_await conn->async_accept(req, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    ++connections;
    ++active;
    paths.push_back(std::string(req.target()));
    ws = conn;
    asio::steady_timer pause(io);
    for (;;) {
      beast::flat_buffer msg;
      co_await conn->async_read(msg, asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      std::size_t n = msg.size();
      if (!conn->got_text()) {
        binary_bytes += n >= 16 ? n - 16 : 0;
        last_binary = monotonic();
        if (!count_only) {
          std::string bytes = beast::buffers_to_string(msg.data());
          std::string field = bytes.substr(0, 16);
          std::string latin1;  // the id field as Python's latin-1 text
          for (unsigned char c : field) {
            if (c < 0x80) {
              latin1 += static_cast<char>(c);
            } else {
              latin1 += static_cast<char>(0xC0 | (c >> 6));
              latin1 += static_cast<char>(0x80 | (c & 0x3F));
            }
          }
          frames.push_back({{"bin", latin1}, {"data", varnel::base::base64_encode(bytes.substr(field.size()))}});
        }
        if (rate > 0) {
          pause.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(static_cast<double>(n) / rate)));
          co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
        }
      } else {
        std::string text = beast::buffers_to_string(msg.data());
        json frame = json::parse(text, nullptr, false);
        if (frame.is_discarded()) frame = json::object();
        frames.push_back({{"text", text}, {"frame", frame}});
      }
    }
    --active;
    if (ws == conn) ws.reset();
  }

  awaitable<json> command(const json& cmd) {
    std::string op = cmd.value("op", "");
    if (op == "info")
      co_return json{
          {"connections", connections},   {"active", active},           {"paths", paths},    {"open", ws != nullptr},
          {"binary_bytes", binary_bytes}, {"last_binary", last_binary}, {"now", monotonic()}};
    if (op == "frames") {
      json out = std::move(frames);
      frames = json::array();
      co_return json{{"frames", out}};
    }
    if (op == "send") {
      if (!ws) co_return json{{"ok", false}};
      auto conn = ws;
      std::string text = cmd.contains("text") ? cmd["text"].get<std::string>() : cmd["frame"].dump();
      conn->text(true);
      error_code ec;
      co_await conn->async_write(asio::buffer(text), asio::redirect_error(use_awaitable, ec));
      co_return json{{"ok", !ec}};
    }
    if (op == "drop") {
      if (ws) {
        error_code ec;
        beast::get_lowest_layer(*ws).socket().close(ec);
      }
      co_return json{{"ok", true}};
    }
    if (op == "set") {
      count_only = cmd.value("count_only", count_only);
      rate = cmd.value("rate", rate);
      binary_bytes = 0;
      co_return json{{"ok", true}};
    }
    co_return json{{"error", "unknown op"}};
  }

  awaitable<void> control(tcp::socket socket) {
    asio::streambuf buf;
    for (;;) {
      error_code ec;
      std::size_t n = co_await asio::async_read_until(socket, buf, '\n', asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;
      std::string line(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n);
      buf.consume(n);
      json answer;
      json cmd = json::parse(line, nullptr, false);
      if (cmd.is_discarded())
        answer = {{"error", "not JSON"}};
      else
        answer = co_await command(cmd);
      std::string out = answer.dump() + "\n";
      co_await asio::async_write(socket, asio::buffer(out), asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;
    }
  }

  awaitable<void> accept_control(tcp::acceptor& acceptor) {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
      if (!ec) asio::co_spawn(io, control(std::move(socket)), asio::detached);
    }
  }

  // Ends with the benchmark that started it, however that ended.
  awaitable<void> watch_parent() {
    pid_t parent = ::getppid();
    asio::steady_timer t(io);
    while (::getppid() == parent) {
      t.expires_after(std::chrono::milliseconds(500));
      co_await t.async_wait(use_awaitable);
    }
    io.stop();
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string cert, key;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--cert") cert = argv[i + 1];
    if (a == "--key") key = argv[i + 1];
  }
  if (cert.empty() || key.empty()) {
    std::fprintf(stderr, "usage: fast_relay --cert PEM --key PEM\n");
    return 2;
  }
  Relay relay;
  try {
    relay.ctx.use_certificate_chain_file(cert);
    relay.ctx.use_private_key_file(key, ssl::context::pem);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fast_relay: %s\n", e.what());
    return 1;
  }
  auto loopback = asio::ip::make_address("127.0.0.1");
  tcp::acceptor wss(relay.io, {loopback, 0});
  tcp::acceptor ctl(relay.io, {loopback, 0});
  std::cout << "READY " << wss.local_endpoint().port() << " " << ctl.local_endpoint().port() << std::endl;
  asio::co_spawn(relay.io, relay.accept_websockets(wss), asio::detached);
  asio::co_spawn(relay.io, relay.accept_control(ctl), asio::detached);
  asio::co_spawn(relay.io, relay.watch_parent(), asio::detached);
  relay.io.run();
  return 0;
}
