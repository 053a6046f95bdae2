/*
 * Carries WebSocket messages over TLS on one socket, with the work split between three threads.
 * Incoming bytes go from receive_main() through inbox_ to the TLS thread, where bio_read() feeds
 * them to OpenSSL, read_plain() collects the plaintext and parse() delivers frames to the
 * callbacks. Outgoing messages go from send() through outbox_ to tls_main(), and their encrypted
 * bytes from tx_ through sendq_ to send_main(). The queues and flags are guarded by mu_; once the
 * threads run, the SSL object and the plaintext buffers belong to the TLS thread. end() stops all
 * three, and the destructor joins them before freeing anything.
 */
#include "net/relay_link.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/base64.h"

namespace varnel::net {

namespace {

constexpr std::size_t kReceiveBytes = 256u << 10;
constexpr std::size_t kPlainStep = 64u << 10;
// Checked before each recv(), so the backlog can pass this by almost one chunk, up to just under
// 1.25 MiB.
constexpr std::size_t kInboxBytes = 1u << 20;                 // received and waiting: the reader's backlog
constexpr std::size_t kFlushBytes = 256u << 10;               // encrypted bytes handed to the sender at once
constexpr std::size_t kBatchBytes = 1u << 20;                 // messages encrypted between looks at the input
constexpr std::size_t kTxBytes = kFlushBytes + (320u << 10);  // a flush's worth and one more message
constexpr std::size_t kSpareBuffers = 4;
constexpr std::size_t kMaxHeaderBytes = 16u << 10;
constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// OpenSSL's error queue is per thread, so this must run on the thread whose call failed. It
// reports the oldest entry and clears the rest, which would otherwise mislead a later
// SSL_get_error().
std::string tls_error(const char* fallback) {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  const char* reason = e ? ERR_reason_error_string(e) : nullptr;
  return reason ? reason : fallback;
}

// The server sends this value and the client computes it to compare. SHA-1 gives 20 bytes, so the
// result is 28 base64 characters.
std::string accept_key(std::string_view key) {
  std::string in = std::string(key) + kGuid;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(in.data(), in.size(), md, &len, EVP_sha1(), nullptr);
  return base::base64_encode(std::string_view(reinterpret_cast<char*>(md), len));
}

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The first line and the value of header `name` in an HTTP head.
std::string_view first_line(std::string_view head) { return trim(head.substr(0, head.find('\n'))); }
// Skips the request or status line, then returns the first match. A missing header and an empty
// one both give an empty view, which upgrade() treats alike. The view points into head.
std::string_view header(std::string_view head, std::string_view name) {
  std::size_t at = head.find('\n');
  while (at != std::string_view::npos && at + 1 < head.size()) {
    std::size_t next = head.find('\n', at + 1);
    std::string_view line = head.substr(at + 1, next == std::string_view::npos ? head.npos : next - at - 1);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && iequal(trim(line.substr(0, colon)), name))
      return trim(line.substr(colon + 1));
    at = next;
  }
  return {};
}

}  // namespace

// XOR undoes itself, so the same call masks and unmasks. The 16-byte pattern is the key repeated
// from phase: with phase 3 it starts key[3], key[0], key[1]. Blocks of 64 are whole patterns, so
// the tail can still index it by i & 15. memcpy spares data any alignment demand.
void ws_mask(char* data, std::size_t n, const unsigned char key[4], std::size_t phase) {
  using Block = unsigned char __attribute__((vector_size(16)));
  Block pattern;
  for (int i = 0; i < 16; ++i) pattern[i] = key[(phase + i) & 3];
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    Block v[4];
    std::memcpy(v, data + i, 64);
    v[0] ^= pattern;
    v[1] ^= pattern;
    v[2] ^= pattern;
    v[3] ^= pattern;
    std::memcpy(data + i, v, 64);
  }
  for (; i < n; ++i) data[i] = static_cast<char>(data[i] ^ pattern[i & 15]);
}

void LinkMessage::allocate(std::size_t payload) {
  held = kHeadRoom + payload;
  bytes.reset(new char[held]);
  begin = kHeadRoom;
  end = held;
}

// n must not exceed the current payload size, and this belongs before sealing. With 1000 bytes
// allocated, held is 1014: shrink(600) leaves end at 614 and stays put, while shrink(400) gives
// 414, under half, and moves. Pointers from payload() are then stale.
void LinkMessage::shrink(std::size_t n) {
  end = kHeadRoom + n;
  if (end * 2 >= held) return;
  std::unique_ptr<char[]> exact(new char[end]);
  std::memcpy(exact.get(), bytes.get(), end);
  bytes = std::move(exact);
  held = end;
}

void LinkMessage::assign(std::string_view payload) {
  allocate(payload.size());
  if (!payload.empty()) std::memcpy(this->payload(), payload.data(), payload.size());
}

// Builds the header aside, then places it to end right at the payload, since its length varies
// from 2 to 14 bytes. A masked binary message of 300 bytes (0x012C) gets 82 FE 01 2C and the
// 4-byte key, so h is 8 and begin is 6. Call it once, on the final payload: masking works in
// place, and a second masked call would scramble it.
void LinkMessage::seal_as(unsigned char opcode, bool masked) {
  const std::uint64_t n = payload_size();
  unsigned char head[LinkMessage::kHeadRoom];
  std::size_t h = 0;
  head[h++] = static_cast<unsigned char>(0x80 | opcode);
  const unsigned char mask_bit = masked ? 0x80 : 0;
  if (n < 126) {
    head[h++] = static_cast<unsigned char>(mask_bit | n);
  } else if (n <= 0xFFFF) {
    head[h++] = mask_bit | 126;
    head[h++] = static_cast<unsigned char>(n >> 8);
    head[h++] = static_cast<unsigned char>(n);
  } else {
    head[h++] = mask_bit | 127;
    for (int shift = 56; shift >= 0; shift -= 8) head[h++] = static_cast<unsigned char>(n >> shift);
  }
  if (masked) {
    unsigned char key[4];
    RAND_bytes(key, 4);
    std::memcpy(head + h, key, 4);
    h += 4;
    ws_mask(payload(), n, key);
  }
  begin = kHeadRoom - h;
  std::memcpy(bytes.get() + begin, head, h);
}

std::unique_ptr<LinkMessage> text_message(std::string_view text, bool masked) {
  auto m = std::make_unique<LinkMessage>();
  m->assign(text);
  m->seal(false, masked);
  return m;
}

RelayLink::RelayLink(int fd, SSL* ssl, Options options, Events events)
    : fd_(fd), ssl_(ssl), options_(std::move(options)), events_(std::move(events)) {
  method_ = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "relay link");
  BIO_meth_set_write(method_, &RelayLink::bio_write);
  BIO_meth_set_read(method_, &RelayLink::bio_read);
  BIO_meth_set_ctrl(method_, &RelayLink::bio_ctrl);
  BIO* bio = BIO_new(method_);
  BIO_set_data(bio, this);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_, bio, bio);
  if (options_.role == Role::client) {
    SSL_set_connect_state(ssl_);
    SSL_set_verify(ssl_, SSL_VERIFY_PEER, nullptr);
    const std::string& name = options_.server_name;
    unsigned char ip[16];
    bool is_ip = inet_pton(AF_INET, name.c_str(), ip) == 1 || inet_pton(AF_INET6, name.c_str(), ip) == 1;
    // SNI carries names only, so an address is instead matched against the certificate's IP
    // entries and no SNI is set.
    if (is_ip) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), name.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl_, name.c_str());
      SSL_set1_host(ssl_, name.c_str());
    }
  } else {
    SSL_set_accept_state(ssl_);
  }
  receiver_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "link receive");
    receive_main();
  });
  sender_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "link send");
    send_main();
  });
  tls_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "link tls");
    tls_main();
  });
}

RelayLink::~RelayLink() {
  {
    base::MutexLock lock(mu_);
    closing_ = true;
    ended_ = true;  // the owner is going: nothing more is reported
  }
  ::shutdown(fd_, SHUT_RDWR);
  tls_cv_.notify_all();
  send_cv_.notify_all();
  room_cv_.notify_all();
  receiver_.join();
  sender_.join();
  tls_.join();
  // Frees the BIO as well, so its method table must go after it. Closing the socket last, after
  // the joins, keeps its number from being reused while a thread still uses it.
  SSL_free(ssl_);
  BIO_meth_free(method_);
  ::close(fd_);
}

// The message must be sealed already, as tls_main() encrypts wire() as it stands. It may come
// before the handshakes are done and then waits in outbox_; after finish() or the end it is
// dropped.
void RelayLink::send(std::unique_ptr<LinkMessage> m) {
  {
    base::MutexLock lock(mu_);
    if (ended_ || finishing_) return;
    outbox_.push_back(std::move(m));
  }
  tls_cv_.notify_one();
}

void RelayLink::finish() {
  {
    base::MutexLock lock(mu_);
    finishing_ = true;
  }
  tls_cv_.notify_one();
}

void RelayLink::close() { end(""); }

// The first caller decides the reason; later ones return at ended_, so the callback runs once at
// most. shutdown() wakes threads blocked in recv() or send(), and the notifications wake those
// waiting on a condition. The callback runs on the caller's thread and without mu_, so it may call
// send() or close().
void RelayLink::end(std::string why) {
  {
    base::MutexLock lock(mu_);
    if (ended_) return;
    ended_ = true;
    closing_ = true;
  }
  ::shutdown(fd_, SHUT_RDWR);
  tls_cv_.notify_all();
  send_cv_.notify_all();
  room_cv_.notify_all();
  if (events_.ended) events_.ended(std::move(why));
}

void RelayLink::receive_main() {
  for (;;) {
    Chunk chunk;
    {
      base::MutexLock lock(mu_);
      // A slow reader holds the peer back through TCP.
      while (!closing_ && inbox_bytes_ >= kInboxBytes) room_cv_.wait(lock);
      if (closing_) return;
      if (!spare_chunks_.empty()) {
        chunk = std::move(spare_chunks_.back());
        spare_chunks_.pop_back();
      }
    }
    if (!chunk.data) chunk.data.reset(new char[kReceiveBytes]);
    ssize_t n = ::recv(fd_, chunk.data.get(), kReceiveBytes, 0);
    if (n < 0 && errno == EINTR) continue;
    {
      base::MutexLock lock(mu_);
      if (n <= 0) {
        // An error counts as the end of input, like an orderly close. Chunks already in inbox_ are
        // still parsed before tls_main() acts on it.
        received_all_ = true;
      } else {
        chunk.size = static_cast<std::size_t>(n);
        inbox_bytes_ += chunk.size;
        inbox_.push_back(std::move(chunk));
      }
    }
    tls_cv_.notify_one();
    if (n <= 0) return;
  }
}

void RelayLink::send_main() {
  for (;;) {
    std::string chunk;
    {
      base::MutexLock lock(mu_);
      while (!closing_ && sendq_.empty()) send_cv_.wait(lock);
      if (closing_) return;
      chunk = std::move(sendq_.front());
      sendq_.pop_front();
    }
    std::size_t off = 0;
    while (off < chunk.size()) {
      ssize_t n = ::send(fd_, chunk.data() + off, chunk.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        end(std::string("sending failed: ") + std::strerror(n < 0 ? errno : EPIPE));
        return;
      }
      off += static_cast<std::size_t>(n);
    }
    {
      base::MutexLock lock(mu_);
      // The bytes count as unsent until the whole buffer has gone. The wake-up below lets
      // tls_main() encrypt more or finish its wait for the closing frame.
      unsent_ -= chunk.size();
      if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(chunk));
    }
    tls_cv_.notify_one();
  }
}

int RelayLink::bio_write(BIO* b, const char* data, int n) {
  auto* self = static_cast<RelayLink*>(BIO_get_data(b));
  // Takes everything, so OpenSSL never has to wait to write; flush_tx() hands it to the sender
  // later.
  self->tx_.append(data, static_cast<std::size_t>(n));
  return n;
}

int RelayLink::bio_read(BIO* b, char* data, int n) {
  auto* self = static_cast<RelayLink*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  std::size_t got = 0;
  while (got < static_cast<std::size_t>(n) && !self->taken_.empty()) {
    Chunk& front = self->taken_.front();
    std::size_t k = std::min(front.size - self->taken_at_, static_cast<std::size_t>(n) - got);
    std::memcpy(data + got, front.data.get() + self->taken_at_, k);
    got += k;
    self->taken_at_ += k;
    if (self->taken_at_ == front.size) {
      self->used_.push_back(std::move(front));
      self->taken_.pop_front();
      self->taken_at_ = 0;
    }
  }
  // Without the retry flag OpenSSL would treat the empty queue as a failure; with it
  // SSL_get_error() says WANT_READ and the caller goes for more input.
  if (got == 0) {
    BIO_set_retry_read(b);
    return -1;
  }
  return static_cast<int>(got);
}

// OpenSSL flushes during the handshake and needs a success answer; there is nothing to do here, as
// flush_tx() passes the bytes on.
long RelayLink::bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

void RelayLink::flush_tx() {
  if (tx_.empty()) return;
  std::string next;
  {
    base::MutexLock lock(mu_);
    unsent_ += tx_.size();
    sendq_.push_back(std::move(tx_));
    if (!spare_.empty()) {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  send_cv_.notify_one();
  // Buffers go round between this thread and the sender, so they are
  // neither grown nor faulted in again.
  tx_ = std::move(next);
  tx_.clear();
  if (tx_.capacity() < kTxBytes) tx_.reserve(kTxBytes);
}

// Resets the backlog count, so callers must then wake the receiver through room_cv_. Chunks that
// bio_read() has used up go back for reuse; those beyond kSpareBuffers are freed.
void RelayLink::take_inbox() {
  for (auto& c : inbox_) taken_.push_back(std::move(c));
  inbox_.clear();
  inbox_bytes_ = 0;
  for (auto& c : used_)
    if (spare_chunks_.size() < kSpareBuffers) spare_chunks_.push_back(std::move(c));
  used_.clear();
}

bool RelayLink::pump_read(std::string& why) {
  base::MutexLock lock(mu_);
  while (!closing_ && inbox_.empty() && !received_all_) tls_cv_.wait(lock);
  if (closing_) {
    why = "closed";
    return false;
  }
  if (inbox_.empty()) {
    why = "the connection closed";
    return false;
  }
  take_inbox();
  lock.unlock();
  room_cv_.notify_one();  // the receiver has room again
  return true;
}

// When more comes back true, it stopped after a step and further input may be ready; false on
// success means OpenSSL ran dry and needs new bytes from the receiver.
bool RelayLink::read_plain(std::string& why, bool& more) {
  // A step at a time, so what is decrypted is parsed while still in cache.
  std::size_t got = 0;
  more = false;
  for (;;) {
    if (got >= kPlainStep) {
      more = true;
      return true;
    }
    // A 256 KiB buffer with 100 KiB live behind consumed bytes is compacted; with 200 KiB live it
    // doubles to 512 KiB.
    if (plain_.size() - plain_end_ < kPlainStep) {
      // Moving a part frame costs a copy of it: the buffer grows until that
      // is a small share of what passes through it.
      std::size_t live = plain_end_ - plain_at_;
      if (plain_at_ > 0 && live <= plain_.size() / 2) {
        if (live > 0) std::memmove(plain_.data(), plain_.data() + plain_at_, live);
      } else {
        std::vector<char> bigger(std::max<std::size_t>(plain_.size() * 2, 4 * kPlainStep));
        if (live > 0) std::memcpy(bigger.data(), plain_.data() + plain_at_, live);
        plain_.swap(bigger);
      }
      plain_at_ = 0;
      plain_end_ = live;
    }
    int r = SSL_read(ssl_, plain_.data() + plain_end_, static_cast<int>(plain_.size() - plain_end_));
    if (r > 0) {
      plain_end_ += static_cast<std::size_t>(r);
      got += static_cast<std::size_t>(r);
      continue;
    }
    int e = SSL_get_error(ssl_, r);
    // SSL_read() can produce output of its own, such as an alert or a key update, so this is sent
    // on failure too.
    flush_tx();
    if (e == SSL_ERROR_WANT_READ) return true;
    why = e == SSL_ERROR_ZERO_RETURN ? "the peer closed the connection" : tls_error("TLS read failed");
    return false;
  }
}

bool RelayLink::take_plain(std::string& why) {
  bool more = true;
  while (more)
    if (!read_plain(why, more) || !parse(why)) return false;
  return true;
}

bool RelayLink::handshake(std::string& why) {
  for (;;) {
    int r = SSL_do_handshake(ssl_);
    // Sent before waiting, or both ends could wait for each other; on failure this also carries
    // any alert that tells the peer why.
    flush_tx();
    if (r == 1) return true;
    if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ) {
      why = tls_error("TLS handshake failed");
      return false;
    }
    if (!pump_read(why)) return false;
  }
}

bool RelayLink::upgrade(std::string& why) {
  auto write_plain = [&](const std::string& text) {
    bool ok = SSL_write(ssl_, text.data(), static_cast<int>(text.size())) > 0;
    flush_tx();
    return ok;
  };
  std::string key;
  if (options_.role == Role::client) {
    unsigned char nonce[16];
    RAND_bytes(nonce, sizeof nonce);
    key = base::base64_encode(std::string_view(reinterpret_cast<char*>(nonce), sizeof nonce));
    if (!write_plain("GET " + options_.target + " HTTP/1.1\r\nHost: " + options_.host +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                     "\r\nSec-WebSocket-Version: 13\r\n\r\n")) {
      why = tls_error("TLS write failed");
      return false;
    }
  }
  // The head, up to its blank line; what follows it is the first frames.
  std::string_view head;
  for (;;) {
    bool more = false;
    if (!read_plain(why, more)) return false;
    std::string_view got(plain_.data() + plain_at_, plain_end_ - plain_at_);
    if (std::size_t blank = got.find("\r\n\r\n"); blank != got.npos) {
      head = got.substr(0, blank + 2);
      break;
    }
    if (got.size() > kMaxHeaderBytes) {
      why = "the WebSocket handshake is too long";
      return false;
    }
    if (!more && !pump_read(why)) return false;
  }
  std::string target;
  std::string_view line = first_line(head);
  if (options_.role == Role::client) {
    if (!line.starts_with("HTTP/1.1 101") || header(head, "Sec-WebSocket-Accept") != accept_key(key)) {
      why = "the relay declined the WebSocket handshake";
      return false;
    }
  } else {
    std::string_view ws_key = header(head, "Sec-WebSocket-Key");
    if (!line.starts_with("GET ") || ws_key.empty() || !iequal(header(head, "Upgrade"), "websocket")) {
      write_plain("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      why = "not a WebSocket request";
      return false;
    }
    // "GET /a HTTP/1.1" leaves "/a HTTP/1.1" and then the target "/a".
    std::string_view rest = line.substr(4);
    target = std::string(rest.substr(0, rest.find(' ')));
    if (!write_plain("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: " +
                     accept_key(ws_key) + "\r\n\r\n")) {
      why = tls_error("TLS write failed");
      return false;
    }
  }
  // head ends with its last line's CRLF; the 2 more bytes are the blank line. What remains in
  // plain_ is WebSocket frames for take_plain().
  plain_at_ += head.size() + 2;
  if (events_.open) events_.open(std::move(target));
  return true;
}

void RelayLink::write_control(unsigned char opcode, std::string_view payload) {
  LinkMessage m;
  m.assign(payload);
  m.seal_as(opcode, options_.role == Role::client);
  std::string_view w = m.wire();
  SSL_write(ssl_, w.data(), static_cast<int>(w.size()));
}

// Consumes whole frames from plain_ and stops at a partial one, leaving plain_at_ on its first
// byte to be read again later. For 81 85 the frame is a final masked text of 5 bytes: h goes from
// 2 to 6, so 11 bytes must be there. Binary payloads are the exception: binary_left_ carries them
// across calls.
bool RelayLink::parse(std::string& why) {
  for (;;) {
    const std::size_t avail = plain_end_ - plain_at_;
    auto* p = reinterpret_cast<unsigned char*>(plain_.data() + plain_at_);
    if (binary_left_ > 0) {
      // A binary message is handed on as it arrives, never held whole.
      if (avail == 0) break;
      std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(avail, binary_left_));
      std::uint64_t offset = binary_total_ - binary_left_;
      const unsigned char* key = binary_masked_ ? binary_key_ : nullptr;
      if (key && options_.unmask_binary) {
        // A part may begin anywhere in the message: one at offset 1001 starts at key byte 1.
        ws_mask(reinterpret_cast<char*>(p), k, key, offset & 3);
        key = nullptr;
      }
      plain_at_ += k;
      binary_left_ -= k;
      // Parts of fragmented binary messages are consumed without being delivered, so that the next
      // header is found where it should be.
      if (binary_whole_ && events_.binary)
        events_.binary(std::string_view(reinterpret_cast<char*>(p), k), offset, binary_total_, key);
      continue;
    }
    if (avail < 2) break;
    const bool fin = p[0] & 0x80;
    const unsigned opcode = p[0] & 0x0F;
    const bool masked = p[1] & 0x80;
    std::uint64_t len = p[1] & 0x7F;
    std::size_t h = 2;
    if (len == 126) {
      if (avail < 4) break;
      len = (std::uint64_t{p[2]} << 8) | p[3];
      h = 4;
    } else if (len == 127) {
      if (avail < 10) break;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
      h = 10;
    }
    if (masked) h += 4;
    if (avail < h) break;
    if (opcode == 0x2) {
      plain_at_ += h;
      binary_left_ = binary_total_ = len;
      binary_whole_ = fin;
      binary_masked_ = masked;
      if (masked) std::memcpy(binary_key_, p + h - 4, 4);
      // An empty message never reaches the branch above, so it is reported here.
      if (len == 0 && fin && events_.binary) events_.binary({}, 0, 0, nullptr);
      continue;
    }
    // Tested before the wait for the payload, so an oversized length neither grows plain_ nor
    // overflows h + len. The running check on message_ bounds the fragments together.
    if (len > kMaxMessageBytes) {
      why = "a message over the size limit";
      return false;
    }
    // The rest is still to come; read_plain() makes room for it.
    if (avail < h + len) break;
    char* payload = reinterpret_cast<char*>(p) + h;
    if (masked) ws_mask(payload, len, p + h - 4);
    std::string_view data(payload, len);
    plain_at_ += h + len;
    switch (opcode) {
      case 0x0:
        // Continuations outside a text message, such as those of a fragmented binary one, are
        // passed over.
        if (in_text_) {
          message_.append(data);
          if (message_.size() > kMaxMessageBytes) {
            why = "a message over the size limit";
            return false;
          }
          if (fin) {
            in_text_ = false;
            if (events_.text) events_.text(std::move(message_));
            message_.clear();
          }
        }
        break;
      case 0x1:
        if (fin) {
          if (events_.text) events_.text(std::string(data));
        } else {
          in_text_ = true;
          message_.assign(data);
        }
        break;
      case 0x8:
        write_control(0x8, data.substr(0, std::min<std::size_t>(data.size(), 2)));
        flush_tx();
        answered_close_ = true;
        why = "the peer closed the WebSocket";
        return false;
      case 0x9:
        write_control(0xA, data);
        break;
      case 0xA:
        break;
      default:
        why = "an unknown WebSocket frame";
        return false;
    }
  }
  if (plain_at_ == plain_end_) plain_at_ = plain_end_ = 0;
  flush_tx();
  return true;
}

void RelayLink::tls_main() {
  std::string why;
  tx_.reserve(kTxBytes);
  // The take_plain() is needed before the loop: frames that arrived right behind the head are
  // already out of inbox_, so the wait below would not notice them.
  if (!handshake(why) || !upgrade(why) || !take_plain(why)) {
    end(why);
    return;
  }
  bool finished = false;
  for (;;) {
    std::deque<std::unique_ptr<LinkMessage>> batch;
    bool input = false;
    {
      base::MutexLock lock(mu_);
      // Wakes for input, the end of input, a message with room to send it, or finish() with
      // nothing queued. A full send queue leaves outbox_ waiting but still lets input through.
      while (!closing_ && inbox_.empty() && !received_all_ && (outbox_.empty() || unsent_ >= kSendQueueBytes) &&
             !(finishing_ && outbox_.empty()))
        tls_cv_.wait(lock);
      if (closing_) break;
      if (!inbox_.empty()) {
        take_inbox();
        input = true;
      } else if (received_all_) {
        why = "the connection closed";
        break;
      }
      // Both limits are tested before a message is added, so the last one may overshoot: a 3 MiB
      // message at the front makes a batch by itself instead of being stuck.
      std::size_t budget = 0;
      while (!outbox_.empty() && unsent_ + budget < kSendQueueBytes && budget < kBatchBytes) {
        budget += outbox_.front()->wire().size();
        batch.push_back(std::move(outbox_.front()));
        outbox_.pop_front();
      }
      if (!input && batch.empty() && finishing_ && outbox_.empty()) {
        finished = true;
        break;
      }
    }
    if (input) {
      room_cv_.notify_one();  // the receiver has room again
      if (!take_plain(why)) break;
    }
    bool failed = false;
    for (auto& m : batch) {
      std::string_view w = m->wire();
      if (SSL_write(ssl_, w.data(), static_cast<int>(w.size())) <= 0) {
        why = tls_error("TLS write failed");
        failed = true;
        break;
      }
      if (events_.sent) events_.sent(std::move(m));
      if (tx_.size() >= kFlushBytes) flush_tx();
    }
    flush_tx();
    if (failed) break;
  }
  if (finished) {
    // A normal closure (1000) once everything queued has gone.
    write_control(0x8, std::string_view("\x03\xE8", 2));
    flush_tx();
  }
  if (finished || answered_close_) {
    // The closing frame goes out before the socket closes, unless the
    // peer has stopped reading.
    base::MutexLock lock(mu_);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The sender wakes tls_cv_ after each buffer; unsent_ reaching 0 means the socket has taken
    // everything.
    while (!closing_ && unsent_ > 0 && std::chrono::steady_clock::now() < until)
      tls_cv_.wait_for(lock, until - std::chrono::steady_clock::now());
  }
  // After finish() why is still empty. If close() or the sender ended the link first, this does
  // nothing.
  end(why);
}

}  // namespace varnel::net
