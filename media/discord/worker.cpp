#include "media/discord/worker.h"

#include <algorithm>
#include <thread>

#include "shell/log.h"

namespace varnel::discord {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSpunTail = std::chrono::microseconds(1000);

constexpr const char* kLog = "discord";

// Frames read while waiting for one answer before Discord counts as lost.
constexpr int kMaxSkipped = 64;

bool is_error_event(const json& payload) {
  return payload.is_object() && payload.contains("evt") && payload["evt"] == "ERROR";
}

// The next frame that answers: a close, or a frame whose nonce is `nonce`
// (any frame when `nonce` is empty: the handshake's READY carries none).
// A PING is answered with a PONG of the same payload; other frames, such as
// events or late answers, are passed over.
Result<Frame> read_answer(Conn& conn, const std::string& nonce) {
  for (int i = 0; i < kMaxSkipped; ++i) {
    auto f = conn.read();
    if (!f) return f;
    if (f->opcode == kPing) {
      if (auto w = conn.write(kPong, f->payload); !w) return fail(w.error());
      continue;
    }
    if (f->opcode == kPong) continue;
    if (f->opcode == kClose || nonce.empty()) return f;
    if (f->payload.is_object() && f->payload.value("nonce", json()) == nonce) return f;
  }
  return fail("no answer from Discord among " + std::to_string(kMaxSkipped) + " frames");
}

class Presence {
 public:
  explicit Presence(WorkerOptions o) : o_(std::move(o)) {
    auto now = Clock::now();
    next_refresh_ = now + o_.timing.refresh;
    next_send_ = now;
    next_connect_ = now;
    wait_from_ = now;
  }

  void run(Channel& rx) {
    for (;;) {
      auto deadline = changed_ ? (conn_ ? next_send_ : std::max(next_send_, next_connect_)) : next_refresh_;
      // A change waits from when it was made, not from when this thread
      // got round to it.
      deadline = std::max(deadline, wait_from_ + o_.timing.min_wait);
      Msg msg;
      switch (rx.recv_until(deadline, msg, &wait_from_)) {
        case Channel::Got::Message:
          take(std::move(msg));
          continue;
        case Channel::Got::Closed:
          conn_.reset();
          return;
        case Channel::Got::Timeout:
          tick();
          wait_from_ = Clock::now();
      }
    }
  }

 private:
  void take(Msg msg) {
    if (msg && msg->is_null()) msg.reset();
    bool same = msg.has_value() == held_.has_value() && (!msg || same_json(*msg, *held_));
    if (same) return;
    held_ = std::move(msg);
    changed_ = true;
    frame_.clear();
    next_frame();
  }

  void tick() {
    auto now = Clock::now();
    if (!changed_) {
      if (now < next_refresh_) return;
      next_refresh_ = now + o_.timing.refresh;
      if (!held_) return;
      changed_ = true;
    }
    if (now < next_send_) return;
    if (!conn_) {
      // A clear is not worth a connection.
      if (!held_) {
        changed_ = false;
        return;
      }
      if (now < next_connect_) return;
      if (!connect()) return;
    }
    send();
  }

  bool connect() {
    auto c = o_.open();
    if (!c) return connect_failed(c.error());
    Conn conn = std::move(c).value();
    conn.set_time_limits(o_.timing.io_limit);
    if (auto w = conn.write(kHandshake, json{{"client_id", o_.client_id}, {"v", 1}}); !w)
      return connect_failed(w.error());
    auto answer = read_answer(conn, "");
    if (!answer) return connect_failed(answer.error());
    if (answer->opcode == kClose || is_error_event(answer->payload))
      return connect_failed("Discord refused the handshake: " + answer->payload.dump());
    conn_ = std::move(conn);
    nonce_ = 1;
    frame_.clear();
    last_debug_.clear();
    return true;
  }

  bool connect_failed(const std::string& why) {
    debug(why);
    next_connect_ = Clock::now() + o_.timing.retry;
    return false;
  }

  // The next SET_ACTIVITY frame, encoded when the change comes in, so the
  // send at its deadline is only a write.
  const std::string& next_frame() {
    if (frame_.empty()) {
      json frame = {{"args", {{"activity", held_ ? *held_ : json(nullptr)}, {"pid", o_.pid}}},
                    {"cmd", "SET_ACTIVITY"},
                    {"nonce", nonce_text()}};
      frame_ = encode_frame(kFrame, frame);
    }
    return frame_;
  }

  std::string nonce_text() const { return "varnel-" + std::to_string(nonce_); }

  void send() {
    const std::string bytes = next_frame();
    const std::string nonce = nonce_text();
    frame_.clear();
    ++nonce_;
    std::string lost;
    Result<Frame> answer = fail("");
    if (auto w = conn_->write_encoded(bytes); !w) {
      lost = w.error();
    } else {
      answer = read_answer(*conn_, nonce);
      if (!answer)
        lost = answer.error();
      else if (answer->opcode == kClose)
        lost = "Discord closed the connection";
    }
    if (!lost.empty()) {
      debug("connection lost (" + lost + ")");
      conn_.reset();
      next_connect_ = Clock::now() + o_.timing.reconnect;
      set_connected(false);
      return;
    }
    if (is_error_event(answer->payload)) log_line(kLog, "discord presence rejected: " + answer->payload.dump());
    auto now = Clock::now();
    next_send_ = now + o_.timing.send_gap;
    next_refresh_ = now + o_.timing.refresh;
    changed_ = false;
    set_connected(true);
  }

  // The same failure every 15 seconds while Discord is closed says nothing
  // new: a line is written when the text changes.
  void debug(const std::string& text) {
    if (text == last_debug_) return;
    last_debug_ = text;
    log_line(kLog, "discord presence: " + text);
  }

  void set_connected(bool on) {
    if (o_.connected) o_.connected->store(on);
  }

  WorkerOptions o_;
  Msg held_;
  std::string frame_;  // next_frame()'s bytes; empty: to be made
  bool changed_ = false;
  std::optional<Conn> conn_;
  long nonce_ = 0;
  Clock::time_point next_refresh_, next_send_, next_connect_;
  Clock::time_point wait_from_;  // the shortest wait counts from here
  std::string last_debug_;
};

}  // namespace

bool Channel::send(Msg m) {
  {
    base::MutexLock lock(mu_);
    if (closed_) return false;
    queue_.push_back({std::move(m), std::chrono::steady_clock::now()});
  }
  cv_.notify_one();
  return true;
}

void Channel::close() {
  {
    base::MutexLock lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

Channel::Got Channel::recv_until(std::chrono::steady_clock::time_point deadline, Msg& out,
                                 std::chrono::steady_clock::time_point* sent) {
  base::MutexLock lock(mu_);
  for (;;) {
    if (!queue_.empty()) {
      out = std::move(queue_.front().msg);
      if (sent) *sent = queue_.front().sent;
      queue_.pop_front();
      return Got::Message;
    }
    if (closed_) return Got::Closed;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Got::Timeout;
    // The last stretch is spun: a sleeping thread wakes up to a few hundred
    // microseconds late, and a change should leave on its deadline.
    if (deadline - now <= kSpunTail) {
      lock.unlock();
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      lock.lock();
      continue;
    }
    cv_.wait_for(lock, deadline - kSpunTail - now);
  }
}

bool same_json(const json& a, const json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_json(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

void worker(std::shared_ptr<Channel> rx, WorkerOptions options) { Presence(std::move(options)).run(*rx); }

}  // namespace varnel::discord
