#include "net/tls_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "base/errno_text.h"
#include "base/mutex.h"

namespace varnel::net {

// `what`, then OpenSSL's first queued error, if any (the queue is cleared).
std::string tls_error_text(std::string_view what) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return std::string(what);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDrainLimit = std::chrono::seconds(1);
constexpr auto kStopWait = std::chrono::seconds(5);

using SslCtx = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

Result<SslCtx> server_context(std::string_view cert_der, std::string_view key_der) {
  SslCtx ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx) return fail(tls_error_text("no TLS context"));
  SSL_CTX* native = ctx.get();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
  SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
  // A client that closes without close_notify has still ended its stream.
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  const auto* c = reinterpret_cast<const unsigned char*>(cert_der.data());
  X509* cert = d2i_X509(nullptr, &c, static_cast<long>(cert_der.size()));
  if (!cert) return fail(tls_error_text("the certificate does not read"));
  int used = SSL_CTX_use_certificate(native, cert);
  X509_free(cert);
  if (used != 1) return fail(tls_error_text("the certificate is not usable"));
  const auto* k = reinterpret_cast<const unsigned char*>(key_der.data());
  PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &k, static_cast<long>(key_der.size()));
  EVP_PKEY* key = p8 ? EVP_PKCS82PKEY(p8) : nullptr;
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (!key) return fail(tls_error_text("the private key does not read"));
  used = SSL_CTX_use_PrivateKey(native, key);
  EVP_PKEY_free(key);
  if (used != 1 || SSL_CTX_check_private_key(native) != 1)
    return fail(tls_error_text("the private key does not fit the certificate"));
  return ctx;
}

bool set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Waits until `fd` is ready for `events` or `deadline` passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Waits for what the TLS library asks for, without a deadline: the server
// ends a stalled connection by shutting its socket down, which wakes this.
void wait_as_asked(int fd, int error) {
  pollfd p{fd, static_cast<short>(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

struct TlsFront::Impl : std::enable_shared_from_this<Impl> {
  SslCtx ctx{nullptr, SSL_CTX_free};
  std::shared_ptr<net::Server> server;
  int listener = -1;

  base::Mutex mu;
  base::CondVar cv;
  bool stopping GUARDED_BY(mu) = false;
  bool accepting GUARDED_BY(mu) = false;  // the accept thread runs
  // The sockets of the connections open, each closed under `mu` so stop()
  // never shuts down a number the system has given out again.
  std::set<int> open GUARDED_BY(mu);

  ~Impl() {
    if (listener >= 0) ::close(listener);
  }

  void accept_loop();

  // `fd` is a connection's own, read and cleared under `mu`: a shutdown
  // from another thread never reaches a number given out again.
  void shut(const int& fd) {
    base::MutexLock lock(mu);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  void release(int& fd) {
    base::MutexLock lock(mu);
    open.erase(fd);
    ::close(fd);
    fd = -1;
    cv.notify_all();
  }
};

namespace {

// One client's TLS session over its socket, which stays non-blocking: the
// server's reactor drives the handshake and reads heads through
// read_now(); a connection's thread reads and writes through read() and
// write(), which wait as the library asks.
class TlsStream final : public net::Stream {
 public:
  TlsStream(std::shared_ptr<TlsFront::Impl> front, int fd, SSL* ssl) : front_(std::move(front)), fd_(fd), ssl_(ssl) {
    SSL_set_accept_state(ssl_);
  }
  ~TlsStream() override {
    close();
    SSL_free(ssl_);
  }

  int fd() const override { return fd_; }
  bool buffered() const override { return SSL_pending(ssl_) > 0; }

  std::ptrdiff_t read_now(char* buf, std::size_t size) override {
    if (!shaken_) {
      ERR_clear_error();
      int r = SSL_do_handshake(ssl_);
      if (r != 1) {
        int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return kNothingYet;
        failed_ = true;
        return -1;
      }
      shaken_ = true;
    }
    ERR_clear_error();
    int n = SSL_read(ssl_, buf, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
    if (n > 0) return n;
    int e = SSL_get_error(ssl_, n);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return kNothingYet;
    if (e == SSL_ERROR_ZERO_RETURN) return 0;
    failed_ = true;
    return -1;
  }

  std::ptrdiff_t read(char* buf, std::size_t size) override {
    for (;;) {
      ERR_clear_error();
      int n = SSL_read(ssl_, buf, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
      if (n > 0) return n;
      int e = SSL_get_error(ssl_, n);
      if (e == SSL_ERROR_ZERO_RETURN) return 0;
      if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && !cut_) {
        wait_as_asked(fd_, e);
        continue;
      }
      failed_ = true;
      return -1;
    }
  }

  std::ptrdiff_t write(const iovec* pieces, int count) override {
    const void* data = pieces[0].iov_base;
    std::size_t size = pieces[0].iov_len;
    if (count > 1) {
      // A header and a body in memory go out as one record where they fit.
      std::size_t total = 0;
      for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
      if (total <= kJoinLimit) {
        joined_.clear();
        for (int i = 0; i < count; ++i) joined_.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
        data = joined_.data();
        size = joined_.size();
      }
    }
    for (;;) {
      ERR_clear_error();
      int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
      if (n > 0) {
        wrote_ = true;
        return n;
      }
      int e = SSL_get_error(ssl_, n);
      if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && !cut_) {
        wait_as_asked(fd_, e);
        continue;
      }
      failed_ = true;
      return -1;
    }
  }

  void shutdown() override {
    cut_ = true;
    front_->shut(fd_);
  }

  void close() override {
    if (fd_ < 0) return;
    if (shaken_ && !failed_ && !cut_ && wrote_) {
      ERR_clear_error();
      SSL_shutdown(ssl_);  // close_notify; the peer's is not waited for
      ::shutdown(fd_, SHUT_WR);
      // Whatever the client still sends is read and dropped, so closing
      // with it unread does not reset the connection under the answer.
      auto deadline = Clock::now() + kDrainLimit;
      char scrap[4096];
      while (wait_for(fd_, POLLIN, deadline) && ::recv(fd_, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
      }
    }
    front_->release(fd_);
  }

 private:
  static constexpr std::size_t kJoinLimit = 16 * 1024;
  std::shared_ptr<TlsFront::Impl> front_;
  int fd_;
  SSL* ssl_;
  bool shaken_ = false;
  bool failed_ = false;
  bool wrote_ = false;
  std::atomic<bool> cut_{false};  // shut down from another thread
  std::string joined_;
};

}  // namespace

// The accept thread: each client goes to the server as soon as it is
// accepted; the handshake is the server's reactor's to drive.
void TlsFront::Impl::accept_loop() {
  // The TLS layer writes to its socket directly: a client gone is an error
  // on these threads, never a signal to the process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    int error = errno;
    {
      base::MutexLock lock(mu);
      if (stopping) {
        if (fd >= 0) ::close(fd);
        accepting = false;
        cv.notify_all();
        break;
      }
      if (fd >= 0) open.insert(fd);
    }
    if (fd < 0) {
      // Out of descriptors or a connection reset before accept: go on.
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SSL* ssl = SSL_new(ctx.get());
    if (!ssl || SSL_set_fd(ssl, fd) != 1) {
      SSL_free(ssl);
      release(fd);
      continue;
    }
    auto stream = std::make_unique<TlsStream>(shared_from_this(), fd, ssl);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text)) stream->peer_ip = text;
    stream->peer_port = ntohs(from.sin_port);
    server->adopt(std::move(stream));
  }
  OPENSSL_thread_stop();
}

Result<TlsFront::Started> TlsFront::start(std::string_view cert, std::string_view key, std::shared_ptr<Server> server,
                                          std::uint16_t preferred) {
  auto ctx = server_context(cert, key);
  if (!ctx) return fail(ctx.error());
  auto impl = std::make_shared<Impl>();
  impl->ctx = std::move(ctx).value();
  impl->server = std::move(server);
  int error = 0;
  auto bind = [&](std::uint16_t port) {
    if (impl->listener >= 0) ::close(impl->listener);
    impl->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl->listener < 0) {
      error = errno;
      return false;
    }
    int on = 1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    at.sin_port = htons(port);
    if (::setsockopt(impl->listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(impl->listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(impl->listener, SOMAXCONN) != 0) {
      error = errno;
      return false;
    }
    return true;
  };
  if (!bind(preferred) && !bind(0)) return fail(base::errno_text(error));
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(impl->listener, reinterpret_cast<sockaddr*>(&local), &len) != 0)
    return fail(base::errno_text(errno));
  {
    base::MutexLock lock(impl->mu);
    impl->accepting = true;
  }
  try {
    std::thread([impl] { impl->accept_loop(); }).detach();
  } catch (const std::system_error& e) {
    return fail(e.what());  // the port closes with `impl`
  }
  Started s;
  s.front = std::make_shared<TlsFront>(impl);
  s.port = ntohs(local.sin_port);
  return s;
}

void TlsFront::stop() {
  Impl& front = *impl_;
  base::MutexLock lock(front.mu);
  if (!front.stopping) {
    front.stopping = true;
    // A blocking accept() on Linux wakes on shutdown, not on close.
    ::shutdown(front.listener, SHUT_RDWR);
    for (int fd : front.open) ::shutdown(fd, SHUT_RDWR);
  }
  auto deadline = Clock::now() + kStopWait;
  while (front.accepting || !front.open.empty()) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) break;
    front.cv.wait_for(lock, left);
  }
  if (!front.accepting && front.listener >= 0) {
    ::close(front.listener);
    front.listener = -1;
  }
}

}  // namespace varnel::net
