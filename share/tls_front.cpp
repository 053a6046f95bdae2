#include "share/tls_front.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace varnel::share {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kBuffer = 256 * 1024;
constexpr auto kHandshakeLimit = std::chrono::seconds(10);

Result<std::shared_ptr<ssl::context>> server_context(const Identity& id) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
  SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
  const auto* c = reinterpret_cast<const unsigned char*>(id.cert.data());
  X509* cert = d2i_X509(nullptr, &c, static_cast<long>(id.cert.size()));
  if (!cert) return fail(ssl_error_text("the certificate does not read"));
  int used = SSL_CTX_use_certificate(native, cert);
  X509_free(cert);
  if (used != 1) return fail(ssl_error_text("the certificate is not usable"));
  const auto* k = reinterpret_cast<const unsigned char*>(id.key.data());
  PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &k, static_cast<long>(id.key.size()));
  EVP_PKEY* key = p8 ? EVP_PKCS82PKEY(p8) : nullptr;
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (!key) return fail(ssl_error_text("the private key does not read"));
  used = SSL_CTX_use_PrivateKey(native, key);
  EVP_PKEY_free(key);
  if (used != 1 || SSL_CTX_check_private_key(native) != 1)
    return fail(ssl_error_text("the private key does not fit the certificate"));
  return ctx;
}

}  // namespace

struct TlsFront::Impl {
  // Both are dropped on the front's thread when it ends, under `mu`, so the
  // relays still running go while the rest of the front is alive.
  base::Mutex mu;
  std::optional<asio::io_context> io GUARDED_BY(mu);
  std::optional<tcp::acceptor> acceptor;  // the front's thread only, once started
  std::thread thread;
  std::once_flag joined;
  ~Impl() {
    if (thread.joinable()) thread.detach();
  }
  std::shared_ptr<ssl::context> ctx;
  std::shared_ptr<ClientMap> clients;
  std::uint16_t http_port = 0;
  int relays = 0;  // used on the front's thread only
  // A connection to the HTTP server made ahead of the next client, so a
  // client whose handshake ends finds the server's side accepted and
  // waiting (its thread started). The front's thread only.
  std::optional<tcp::socket> spare;
  bool making_spare = false;

  // Removes the relay's client entry and frees its slot, however it ends.
  struct Slot {
    Impl& front;
    std::optional<std::uint16_t> port;
    explicit Slot(Impl& f) : front(f) { ++front.relays; }
    ~Slot() {
      forget();
      --front.relays;
    }
    void forget() {
      if (port) front.clients->with([&](auto& m) { m.erase(*port); });
      port.reset();
    }
  };

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      if (ec) continue;
      if (relays >= kMaxRelays) {
        boost::system::error_code ignored;
        socket.close(ignored);
        continue;
      }
      asio::co_spawn(acceptor->get_executor(), relay(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> relay(tcp::socket socket) {
    Slot slot(*this);
    auto ex = co_await asio::this_coro::executor;
    boost::system::error_code ec;
    auto client = socket.remote_endpoint(ec);
    if (ec) co_return;
    socket.set_option(tcp::no_delay(true), ec);
    ssl::stream<tcp::socket> tls(std::move(socket), *ctx);
    try {
      asio::steady_timer limit(ex, kHandshakeLimit);
      auto first = co_await (tls.async_handshake(ssl::stream_base::server, asio::use_awaitable) ||
                             limit.async_wait(asio::use_awaitable));
      if (first.index() != 0) co_return;  // too slow
      tcp::socket up = co_await upstream();
      auto local = up.local_endpoint(ec);
      if (!ec) {
        slot.port = local.port();
        std::string addr = client.address().to_string();
        clients->with([&](auto& m) { m[local.port()] = addr; });
      }
      bool upstream_ended = false;
      co_await (client_to_server(tls, up, upstream_ended) && server_to_client(up, tls, upstream_ended));
      slot.forget();
      // The next client's connection, made now that this one is answered.
      asio::co_spawn(ex, make_spare(), asio::detached);
      // Both streams ended: pass the end on as close_notify, briefly.
      asio::steady_timer grace(ex, std::chrono::seconds(1));
      co_await (tls.async_shutdown(asio::as_tuple(asio::use_awaitable)) ||
                grace.async_wait(asio::as_tuple(asio::use_awaitable)));
    } catch (const std::exception&) {
      // A failed handshake, connect or relay: both sockets close here.
    }
  }

  // Connects to the HTTP server, Nagle off.
  asio::awaitable<tcp::socket> connect_upstream() {
    tcp::socket up(co_await asio::this_coro::executor);
    co_await up.async_connect({asio::ip::address_v4::loopback(), http_port}, asio::use_awaitable);
    boost::system::error_code ignored;
    up.set_option(tcp::no_delay(true), ignored);
    co_return up;
  }

  asio::awaitable<void> make_spare() {
    if (spare || making_spare) co_return;
    making_spare = true;
    try {
      auto up = co_await connect_upstream();
      if (acceptor && acceptor->is_open()) spare.emplace(std::move(up));
    } catch (const std::exception&) {
      // The server is gone or busy: the next client connects for itself.
    }
    making_spare = false;
  }

  // The spare when the server still holds its end, else a new connection.
  // A relay that has answered its client makes the next spare.
  asio::awaitable<tcp::socket> upstream() {
    std::optional<tcp::socket> up;
    if (spare) {
      up.emplace(std::move(*spare));
      spare.reset();
      char byte;
      ssize_t n = ::recv(up->native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) up.reset();  // closed, or bytes nobody asked for
    }
    if (!up) up.emplace(co_await connect_upstream());
    co_return std::move(*up);
  }

  // Client bytes to the HTTP server; the client's end becomes a shutdown of
  // writing towards the server. Ends quietly when the server has ended.
  static asio::awaitable<void> client_to_server(ssl::stream<tcp::socket>& tls, tcp::socket& up,
                                                const bool& server_ended) {
    std::vector<char> buf(kBuffer);
    for (;;) {
      if (server_ended) co_return;
      auto [ec, n] = co_await tls.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (n > 0) co_await asio::async_write(up, asio::buffer(buf.data(), n), asio::use_awaitable);
      if (!ec) continue;
      if (server_ended && ec == asio::error::operation_aborted) co_return;
      if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
        boost::system::error_code ignored;
        up.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
      throw boost::system::system_error(ec);
    }
  }

  // Server bytes to the client. When the server ends its stream, the
  // client's side stops waiting for more (the answer is complete).
  static asio::awaitable<void> server_to_client(tcp::socket& up, ssl::stream<tcp::socket>& tls, bool& ended) {
    std::vector<char> buf(kBuffer);
    for (;;) {
      auto [ec, n] = co_await up.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (n > 0) co_await asio::async_write(tls, asio::buffer(buf.data(), n), asio::use_awaitable);
      if (!ec) continue;
      if (ec == asio::error::eof) {
        ended = true;
        boost::system::error_code ignored;
        tls.next_layer().cancel(ignored);
        co_return;
      }
      throw boost::system::system_error(ec);
    }
  }
};

Result<TlsFront::Started> TlsFront::start(const Identity& identity, std::shared_ptr<ClientMap> clients,
                                          std::uint16_t http_port, std::uint16_t preferred) {
  auto ctx = server_context(identity);
  if (!ctx) return fail(ctx.error());
  auto impl = std::make_shared<Impl>();
  impl->ctx = std::move(ctx).value();
  impl->clients = std::move(clients);
  impl->http_port = http_port;
  asio::io_context* io = nullptr;
  {
    base::MutexLock lock(impl->mu);
    io = &impl->io.emplace(1);
  }
  auto& acceptor = impl->acceptor.emplace(*io);
  boost::system::error_code ec;
  auto bind = [&](std::uint16_t port) {
    ec.clear();
    boost::system::error_code ignored;
    if (acceptor.is_open()) acceptor.close(ignored);
    acceptor.open(tcp::v4(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind({asio::ip::address_v4::any(), port}, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return !ec;
  };
  if (!bind(preferred) && !bind(0)) return fail(ec.message());
  auto local = acceptor.local_endpoint(ec);
  if (!ec) acceptor.non_blocking(true, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return fail(ec.message());
  }
  impl->thread = std::thread([impl, io] {
    asio::co_spawn(*io, impl->accept_loop(), asio::detached);
    asio::co_spawn(*io, impl->make_spare(), asio::detached);
    io->run();
    base::MutexLock lock(impl->mu);
    impl->spare.reset();
    impl->acceptor.reset();
    impl->io.reset();
  });
  Started s;
  s.front = std::make_shared<TlsFront>(impl);
  s.port = local.port();
  return s;
}

void TlsFront::stop() {
  {
    // Remembered when given before run() starts waiting.
    base::MutexLock lock(impl_->mu);
    if (impl_->io) impl_->io->stop();
  }
  // Dropping the relays left takes the thread a moment; waiting for it
  // leaves no TLS state behind a stopped service.
  std::call_once(impl_->joined, [this] {
    if (impl_->thread.joinable() && impl_->thread.get_id() != std::this_thread::get_id()) impl_->thread.join();
  });
}

}  // namespace varnel::share
