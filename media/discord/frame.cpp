/*
 * Moves length-prefixed JSON frames over a connected socket that Conn owns. Writing encodes header
 * and body into one buffer and loops until every byte is sent; reading takes the header first,
 * checks its length, then reads exactly that much body. After an I/O failure the position within a
 * frame is unknown, so the connection should be dropped, not reused.
 */
#include "media/discord/frame.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "base/errno_text.h"
#include "base/little_endian.h"

namespace varnel::discord {
namespace {

std::string io_error(int e) {
  // A time limit ends a blocking call with EAGAIN; say what it was.
  if (e == EAGAIN || e == EWOULDBLOCK) return "timed out (" + base::errno_text(e) + ")";
  return base::errno_text(e);
}

void put_le32(std::string& out, std::uint32_t v) {
  // Lowest byte first, whatever the machine's own order: 258 goes out as 02 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}

}  // namespace

std::string encode_frame(std::uint32_t opcode, const json& payload) {
  std::string body = payload.dump();
  std::string out;
  out.reserve(8 + body.size());
  put_le32(out, opcode);
  put_le32(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  return out;
}

Conn& Conn::operator=(Conn&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left with -1, so its destructor does not close the descriptor now held here.
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Conn::~Conn() {
  if (fd_ >= 0) ::close(fd_);
}

void Conn::set_time_limits(std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  // The remainder becomes microseconds: 1500 ms is 1 s and 500000 µs. A limit of zero would mean
  // no time limit at all.
  tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Result<void> Conn::read_exact(char* at, std::size_t n) {
  // A stream socket may deliver fewer bytes than asked for, hence the loop; an empty payload
  // returns without reading.
  while (n > 0) {
    ssize_t got = ::recv(fd_, at, n, 0);
    if (got == 0) return fail("end of stream");
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(io_error(errno));
    }
    at += got;
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

Result<Frame> Conn::read() {
  char header[8];
  if (auto r = read_exact(header, sizeof header); !r) return fail(r.error());
  Frame f;
  f.opcode = base::le32(header);
  std::uint32_t length = base::le32(header + 4);
  // Checked before the body is allocated, since the header can claim up to 4 GiB. The body stays
  // unread, so no further frame can be read from this connection.
  if (length > kMaxPayload) return fail("oversized frame from Discord");
  std::string body(length, '\0');
  if (auto r = read_exact(body.data(), length); !r) return fail(r.error());
  // With exceptions off, bad JSON comes back as a discarded value. Its bytes are already consumed,
  // so the next frame still starts in the right place.
  f.payload = json::parse(body, nullptr, false);
  if (f.payload.is_discarded()) f.payload = nullptr;
  return f;
}

Result<void> Conn::write(std::uint32_t opcode, const json& payload) {
  return write_encoded(encode_frame(opcode, payload));
}

Result<void> Conn::write_encoded(std::string_view bytes) {
  const char* at = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error here, where SIGPIPE would by default end the
    // process.
    ssize_t put = ::send(fd_, at, left, MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(io_error(errno));
    }
    at += put;
    left -= static_cast<std::size_t>(put);
  }
  return {};
}

}  // namespace varnel::discord
