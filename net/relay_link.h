// A WebSocket over TLS on a connected socket, run by three threads of its
// own so that its steps overlap: one receives, one sends, and one does the
// TLS and WebSocket work between them (both handshakes, decrypting and
// parsing what comes in, encrypting what goes out). The relay agent uses
// it for its link; the benchmark's relay uses it for the other end.
//
// Outgoing messages are built and sealed (header written, payload masked
// by a client) by whoever sends them, so that work stays off the link's
// threads. What the link holds is bounded by kSendQueueBytes of encrypted
// bytes waiting for the socket; messages wait in their queue until then.
//
// The callbacks run on the link's threads and must not block (the binary
// one may, to slow reading down); they must never destroy the link, which
// joins its threads when destroyed.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace varnel::net {

// One outgoing WebSocket message: kHeadRoom bytes in front for its header,
// then the payload, in one allocation.
struct LinkMessage {
  static constexpr std::size_t kHeadRoom = 14;
  virtual ~LinkMessage() = default;

  // Room for `payload` bytes; they are left unset.
  void allocate(std::size_t payload);
  // Room for `payload`, holding a copy of it.
  void assign(std::string_view payload);
  char* payload() { return bytes.get() + kHeadRoom; }
  std::size_t payload_size() const { return end - kHeadRoom; }
  // Keeps the first `n` payload bytes; a message left under half its
  // allocation moves to one of its size.
  void shrink(std::size_t n);
  // Writes the header in front of the payload and masks it when `masked`.
  void seal(bool binary, bool masked) { seal_as(binary ? 0x2 : 0x1, masked); }
  void seal_as(unsigned char opcode, bool masked);
  std::string_view wire() const { return {bytes.get() + begin, end - begin}; }

  std::unique_ptr<char[]> bytes;
  std::size_t held = 0;  // allocated
  std::size_t begin = kHeadRoom;
  std::size_t end = kHeadRoom;
};

std::unique_ptr<LinkMessage> text_message(std::string_view text, bool masked);

// XORs `data` with the 4-byte `key`, starting at key byte `phase`.
void ws_mask(char* data, std::size_t n, const unsigned char key[4], std::size_t phase = 0);

class RelayLink {
 public:
  enum class Role { client, server };
  struct Events {
    std::function<void(std::string target)> open;  // both handshakes done; the server gets the request's target
    std::function<void(std::string text)> text;
    // A binary message, in parts as it arrives: `part` holds its bytes from
    // `offset` on, of `total`. `mask` is its masking key, applying from key
    // byte offset % 4, when the options leave binary messages masked; else
    // null.
    std::function<void(std::string_view part, std::uint64_t offset, std::uint64_t total, const unsigned char* mask)>
        binary;
    std::function<void(std::unique_ptr<LinkMessage>)> sent;  // encrypted and queued for the socket
    // Once, when the link is over: empty after finish(), else the reason.
    std::function<void(std::string why)> ended;
  };
  struct Options {
    Role role = Role::client;
    std::string host;           // the client's Host header
    std::string target;         // the client's request target
    std::string server_name;    // the client's expected certificate name or address; SNI for a name
    bool unmask_binary = true;  // false: binary messages come as sent, with their key
  };

  // Takes the connected socket `fd` and `ssl` (made from the caller's
  // context; the link sets its I/O and, for a client, the name checks).
  RelayLink(int fd, SSL* ssl, Options options, Events events);
  ~RelayLink();
  RelayLink(const RelayLink&) = delete;
  RelayLink& operator=(const RelayLink&) = delete;

  // From any thread; dropped once the link is over.
  void send(std::unique_ptr<LinkMessage> m);
  // Sends what is queued, then closes and ends with an empty reason.
  void finish();
  // Closes at once.
  void close();

  static constexpr std::size_t kSendQueueBytes = 4u << 20;
  static constexpr std::size_t kMaxMessageBytes = 16u << 20;

 private:
  void receive_main();
  void send_main();
  void tls_main();
  bool handshake(std::string& why);
  bool upgrade(std::string& why);
  bool pump_read(std::string& why);                                    // waits for received bytes and hands them to TLS
  bool read_plain(std::string& why, bool& more);                       // decrypts some of what arrived into plain_
  bool take_plain(std::string& why);                                   // decrypts and parses all that arrived
  bool parse(std::string& why);                                        // delivers the whole frames in plain_
  void write_control(unsigned char opcode, std::string_view payload);  // encrypted into tx_, ahead of the queue
  void flush_tx();
  void take_inbox() REQUIRES(mu_);
  void end(std::string why);

  static int bio_write(BIO* b, const char* data, int n);
  static int bio_read(BIO* b, char* data, int n);
  static long bio_ctrl(BIO* b, int cmd, long num, void* ptr);

  const int fd_;
  SSL* ssl_;
  BIO_METHOD* method_ = nullptr;
  const Options options_;
  const Events events_;

  base::Mutex mu_;
  base::CondVar tls_cv_, send_cv_, room_cv_;  // room_cv_: the receiver's backlog has room
  struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };
  std::deque<Chunk> inbox_ GUARDED_BY(mu_);  // received, not yet decrypted
  std::size_t inbox_bytes_ GUARDED_BY(mu_) = 0;
  std::vector<Chunk> spare_chunks_ GUARDED_BY(mu_);                  // read through, for the receiver to reuse
  std::deque<std::unique_ptr<LinkMessage>> outbox_ GUARDED_BY(mu_);  // waiting for encryption
  std::deque<std::string> sendq_ GUARDED_BY(mu_);                    // encrypted, waiting for the socket
  std::vector<std::string> spare_ GUARDED_BY(mu_);                   // sent buffers, for the TLS thread to reuse
  std::size_t unsent_ GUARDED_BY(mu_) = 0;                           // bytes in sendq_ and in the send in progress
  bool received_all_ GUARDED_BY(mu_) = false;
  bool finishing_ GUARDED_BY(mu_) = false;
  bool closing_ GUARDED_BY(mu_) = false;
  bool ended_ GUARDED_BY(mu_) = false;

  // The TLS thread's own.
  std::deque<Chunk> taken_;  // received bytes the TLS engine reads from
  std::vector<Chunk> used_;  // read through, going back to the receiver
  std::size_t taken_at_ = 0;
  std::string tx_;  // what the TLS engine wrote
  std::vector<char> plain_;
  std::size_t plain_at_ = 0, plain_end_ = 0;
  std::string message_;                               // a fragmented text message so far
  std::uint64_t binary_left_ = 0, binary_total_ = 0;  // the binary message arriving
  unsigned char binary_key_[4] = {};
  bool binary_masked_ = false;
  bool binary_whole_ = false;  // unfragmented: the only kind handed on
  bool in_text_ = false;
  bool answered_close_ = false;  // the peer's closing frame was answered

  std::thread receiver_, sender_, tls_;
};

}  // namespace varnel::net
