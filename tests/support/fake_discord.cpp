/*
 * Plays the server side of Discord's local socket for tests. One thread accepts connections and
 * starts a worker for each; a worker reads frames, records them, and answers as the current
 * behaviour says. Tests change that behaviour, wait for frames or drop the connections from their
 * own thread, so the shared state sits behind one mutex. Shutting down goes from the accepting
 * thread to the connections to the workers.
 */
#include "tests/support/fake_discord.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace varnel::testing {

namespace {

// Writes the lowest byte first whatever the byte order of the machine; get_le32 is the
// counterpart.
void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}
std::uint32_t get_le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// A stream may deliver a frame in pieces, so this reads on until n bytes are there. False means
// the peer closed or the read failed, and the bytes read so far are of no use.
bool read_exact(int fd, void* at, std::size_t n) {
  auto* p = static_cast<char*>(at);
  while (n > 0) {
    ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and end the
    // whole test process instead of returning an error.
    ssize_t put = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (put <= 0) return false;
    off += static_cast<std::size_t>(put);
  }
  return true;
}

// Opcode and body length take four bytes each, then the JSON follows: opcode 1 with the body {}
// gives 01 00 00 00 02 00 00 00 and the two braces.
std::string frame(std::uint32_t op, const nlohmann::json& payload) {
  std::string body = payload.dump(), out;
  put_le32(out, op);
  put_le32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

}  // namespace

struct FakeDiscord::Impl {
  std::filesystem::path path;
  int listener = -1;
  int wake[2] = {-1, -1};
  std::thread acceptor;
  // Guards the behaviour, the frames, the open descriptors, the workers, the connection count and
  // the callback.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  Behaviour behaviour;
  std::vector<Received> frames;
  // Descriptors that a worker still has to close. They are added on accept and removed by the
  // worker under the lock.
  std::set<int> open;
  std::vector<std::thread> workers;
  int connections = 0;
  std::function<void(const Received&)> listener_fn;

  void record(Received r) {
    std::function<void(const Received&)> fn;
    {
      std::lock_guard lock(mu);
      frames.push_back(r);
      // The callback is copied under the lock but called after it is released, so it may call
      // methods that take the same lock. It runs on the worker thread, before the frame is
      // answered.
      fn = listener_fn;
    }
    cv.notify_all();
    if (fn) fn(r);
  }

  void serve(int fd, int conn) {
    int pings = 0;
    for (;;) {
      unsigned char header[8];
      if (!read_exact(fd, header, 8)) break;
      std::uint32_t op = get_le32(header), len = get_le32(header + 4);
      std::string body(len, '\0');
      if (!read_exact(fd, body.data(), len)) break;
      const auto at = std::chrono::steady_clock::now();
      // Parsing without exceptions turns a malformed body into a discarded value, so the frame is
      // still recorded and the worker keeps running.
      Received r{conn, op, nlohmann::json::parse(body, nullptr, false), at};
      // The behaviour this frame meets is the one set when it came: a test
      // woken by the frame may already be changing it.
      Behaviour b;
      {
        std::lock_guard lock(mu);
        b = behaviour;
      }
      record(r);
      if (op != 0 && op != 1) continue;  // a PONG, or a close: nothing to answer
      // The handshake is exempt, so a client gets connected first and then loses the connection on
      // its next frame, which has already been recorded.
      if (op != 0 && b.close_unanswered) break;
      if (b.delay.count() > 0) std::this_thread::sleep_for(b.delay);
      std::string answer;
      if (op == 0) {
        if (b.handshake == Handshake::Ready)
          answer = frame(1, {{"cmd", "DISPATCH"}, {"evt", "READY"}, {"data", {{"v", 1}}}});
        else if (b.handshake == Handshake::ErrorEvent)
          answer = frame(
              1, {{"cmd", "DISPATCH"}, {"evt", "ERROR"}, {"data", {{"code", 4000}, {"message", "Invalid Client ID"}}}});
        else if (b.handshake == Handshake::Close)
          answer = frame(2, {{"code", 4000}, {"message", "Invalid Client ID"}});
        else {
          put_le32(answer, 1);
          put_le32(answer, b.header_length);
          // A JSON string of exactly that length, as far as it fits.
          std::string body(b.header_length, 'a');
          // The quotes make the body valid JSON of exactly the announced length. Below two bytes
          // there is no room for them.
          if (body.size() >= 2) body.front() = body.back() = '"';
          answer += body;
        }
      } else {
        // The nonce is sent back so that the client can pair the answer with its request; a
        // missing one is answered as null.
        nlohmann::json nonce = r.payload.is_object() ? r.payload.value("nonce", nlohmann::json()) : nlohmann::json();
        // A ping and a reply with a foreign nonce go out ahead of the real answer in the same
        // write, so the client has to pick its own reply out of several frames.
        if (b.ping_first) {
          answer = frame(3, {{"ping", ++pings}});
          answer += frame(1, {{"cmd", "SET_ACTIVITY"}, {"evt", nullptr}, {"nonce", "someone-else"}, {"data", nullptr}});
        }
        if (b.reject_activities)
          answer +=
              frame(1, {{"cmd", "SET_ACTIVITY"}, {"evt", "ERROR"}, {"nonce", nonce}, {"data", {{"message", "bad"}}}});
        else
          answer += frame(1, {{"cmd", "SET_ACTIVITY"}, {"evt", nullptr}, {"nonce", nonce}, {"data", nullptr}});
      }
      if (!write_all(fd, answer)) break;
    }
    std::lock_guard lock(mu);
    // Closing happens under the lock together with the removal. Otherwise drop_connections could
    // shut down a descriptor number that has since been given to something else.
    if (open.erase(fd)) ::close(fd);
  }

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // Checked before the listener, so a stop request wins over a connection waiting at the same
      // moment.
      if (fds[1].revents) return;
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu);
      open.insert(fd);
      int conn = ++connections;
      // Started with the lock held, so the descriptor is in the open set before the worker can try
      // to remove it.
      workers.emplace_back([this, fd, conn] { serve(fd, conn); });
    }
  }
};

// A failed step returns early without an exception; ok() then reports false because the listener
// or the accepting thread is missing.
FakeDiscord::FakeDiscord(const std::filesystem::path& dir, int n) : impl_(std::make_unique<Impl>()) {
  impl_->path = dir / ("discord-ipc-" + std::to_string(n));
  // bind fails if the path exists, for instance when an earlier process left its socket file
  // there.
  std::filesystem::remove(impl_->path);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string p = impl_->path.string();
  // Leaves at least one byte of sun_path for the terminating zero.
  if (p.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, p.data(), p.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return;
  }
  impl_->listener = fd;
  if (::pipe(impl_->wake) != 0) return;
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

FakeDiscord::~FakeDiscord() {
  // The accepting thread has to end first. After the join no new worker can appear, so the steps
  // below see the final set.
  if (impl_->acceptor.joinable()) {
    (void)!::write(impl_->wake[1], "x", 1);
    impl_->acceptor.join();
  }
  drop_connections();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mu);
    // Taken out of the shared state so that the joins run without the lock, which each worker
    // needs once more to close its descriptor; holding it here would block both sides.
    workers.swap(impl_->workers);
  }
  for (auto& t : workers) t.join();
  if (impl_->listener >= 0) ::close(impl_->listener);
  for (int fd : impl_->wake)
    if (fd >= 0) ::close(fd);
  // The error code version is used because an exception must not leave a destructor.
  std::error_code ec;
  std::filesystem::remove(impl_->path, ec);
}

bool FakeDiscord::ok() const { return impl_->listener >= 0 && impl_->acceptor.joinable(); }
std::filesystem::path FakeDiscord::path() const { return impl_->path; }

void FakeDiscord::set_behaviour(Behaviour b) {
  std::lock_guard lock(impl_->mu);
  impl_->behaviour = b;
}

void FakeDiscord::drop_connections() {
  std::lock_guard lock(impl_->mu);
  // shutdown wakes the connection's reader, which closes the descriptor.
  for (int fd : impl_->open) ::shutdown(fd, SHUT_RDWR);
}

std::vector<FakeDiscord::Received> FakeDiscord::frames() const {
  std::lock_guard lock(impl_->mu);
  return impl_->frames;
}

std::vector<FakeDiscord::Received> FakeDiscord::activities() const {
  std::vector<Received> out;
  for (auto& f : frames())
    if (f.opcode == 1 && f.payload.is_object() && f.payload.value("cmd", "") == "SET_ACTIVITY") out.push_back(f);
  return out;
}

int FakeDiscord::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

// The predicate gets the whole list, so frames that came before the call count too. It runs with
// the lock held and must not call frames() or any other locking method. False means it still did
// not hold when the limit passed.
bool FakeDiscord::wait_for(const std::function<bool(const std::vector<Received>&)>& pred,
                           std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return pred(impl_->frames); });
}

// Replaces the earlier callback; an empty function turns the calls off. A worker that has already
// copied the old one may still run it once after this returns.
void FakeDiscord::on_frame(std::function<void(const Received&)> fn) {
  std::lock_guard lock(impl_->mu);
  impl_->listener_fn = std::move(fn);
}

}  // namespace varnel::testing
