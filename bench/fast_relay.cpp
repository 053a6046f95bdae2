// A fake relay service for the agent's benchmark, in C++ so the relay end
// is never the slow one: a TLS WebSocket server on 127.0.0.1 (the agent's
// own link class, in the server's role, so receiving, decrypting and
// counting overlap) plus a plain control port, speaking the same command
// lines as tests/opds/fake_relay.py (info, frames, send, drop, set) and
// printing the same "READY <websocket port> <control port>" line.
//
//   fast_relay --cert relay.pem --key relay.key
//
// Binary frames are counted (and kept unless count-only is set); with a
// rate, the relay waits after each binary frame as long as that rate
// allows, so the agent sees a slow reader. It ends when its parent does.
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "net/relay_link.h"

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using nlohmann::json;
using varnel::net::RelayLink;

double monotonic() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Relay {
  asio::io_context io{1};
  ssl::context ctx{ssl::context::tls_server};
  std::map<int, std::unique_ptr<RelayLink>> links;  // the asio thread's
  int next_id = 0;
  // The rest is shared with the links' threads.
  std::mutex mu;
  int open_id = -1;    // the agent's connection while open
  std::set<int> live;  // the open ones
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
      socket.native_non_blocking(false, ec);
      SSL* native = SSL_new(ctx.native_handle());
      if (!native) continue;
      int id = next_id++;
      links[id] = std::make_unique<RelayLink>(
          socket.release(), native, RelayLink::Options{RelayLink::Role::server, "", "", "", false}, events(id));
    }
  }

  RelayLink::Events events(int id) {
    RelayLink::Events e;
    e.open = [this, id](std::string target) {
      std::lock_guard lock(mu);
      ++connections;
      ++active;
      paths.push_back(target);
      open_id = id;
      live.insert(id);
    };
    e.ended = [this, id](std::string) {
      {
        std::lock_guard lock(mu);
        if (open_id == id) open_id = -1;
        if (live.erase(id)) --active;
      }
      // The link is let go on the asio thread, never on its own.
      asio::post(io, [this, id] { links.erase(id); });
    };
    e.text = [this](std::string text) {
      json frame = json::parse(text, nullptr, false);
      if (frame.is_discarded()) frame = json::object();
      std::lock_guard lock(mu);
      frames.push_back({{"text", text}, {"frame", frame}});
    };
    auto partial = std::make_shared<std::string>();  // the binary message so far, kept
    e.binary = [this, partial](std::string_view part, std::uint64_t offset, std::uint64_t total,
                               const unsigned char* mask) {
      double wait = 0;
      {
        std::lock_guard lock(mu);
        // Its first 16 bytes are the id field.
        std::uint64_t end = offset + part.size();
        if (end > 16) binary_bytes += end - std::max<std::uint64_t>(offset, 16);
        if (!count_only) {
          std::size_t at = partial->size();
          partial->append(part);
          if (mask) varnel::net::ws_mask(partial->data() + at, part.size(), mask, offset & 3);
        }
        if (end == total) {
          last_binary = monotonic();
          if (!count_only) {
            std::string_view bytes(*partial);
            std::string field(bytes.substr(0, 16));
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
          partial->clear();
        }
        if (rate > 0) wait = static_cast<double>(part.size()) / rate;
      }
      // The link reads nothing more meanwhile, so the agent sees a slow reader.
      if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    };
    return e;
  }

  json command(const json& cmd) {
    std::string op = cmd.value("op", "");
    std::unique_lock lock(mu);
    if (op == "info")
      return json{
          {"connections", connections},   {"active", active},           {"paths", paths},    {"open", open_id >= 0},
          {"binary_bytes", binary_bytes}, {"last_binary", last_binary}, {"now", monotonic()}};
    if (op == "frames") {
      json out = std::move(frames);
      frames = json::array();
      return json{{"frames", out}};
    }
    if (op == "send" || op == "drop") {
      auto it = links.find(open_id);
      if (it == links.end()) return json{{"ok", op == "drop"}};
      lock.unlock();
      if (op == "drop") {
        it->second->close();
      } else {
        std::string text = cmd.contains("text") ? cmd["text"].get<std::string>() : cmd["frame"].dump();
        it->second->send(varnel::net::text_message(text, false));
      }
      return json{{"ok", true}};
    }
    if (op == "set") {
      count_only = cmd.value("count_only", count_only);
      rate = cmd.value("rate", rate);
      binary_bytes = 0;
      return json{{"ok", true}};
    }
    return json{{"error", "unknown op"}};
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
        answer = command(cmd);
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
