// The presence worker: holds the activity the interface last gave, keeps it
// shown through one connection to Discord, spaces and merges sends, re-sends
// it periodically and reconnects when Discord goes away. Discord's PINGs
// are answered while the worker waits for the answer to its own nonce.
//
// One thread runs worker() and alone owns the connection, the held activity
// and the timers. Others only push onto the Channel, which never blocks on
// the socket; `connected` is the one value shared back.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "base/mutex.h"
#include "media/discord/frame.h"

namespace varnel::discord {

// An activity to show, or none: show nothing.
using Msg = std::optional<json>;

// Unbounded, many senders, one receiver.
class Channel {
 public:
  // False once closed: the message is dropped.
  bool send(Msg m) EXCLUDES(mu_);
  void close() EXCLUDES(mu_);

  enum class Got { Message, Timeout, Closed };
  // Waits until a message, `deadline` or the close; queued messages come
  // out before the close does, with the time they were sent in `sent`.
  Got recv_until(std::chrono::steady_clock::time_point deadline, Msg& out,
                 std::chrono::steady_clock::time_point* sent = nullptr) EXCLUDES(mu_);

 private:
  struct Queued {
    Msg msg;
    std::chrono::steady_clock::time_point sent;
  };
  base::Mutex mu_;
  base::CondVar cv_;
  std::deque<Queued> queue_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

struct Timing {
  std::chrono::milliseconds send_gap{4000};   // between two sends
  std::chrono::milliseconds refresh{60000};   // re-send of a held activity
  std::chrono::milliseconds reconnect{2000};  // after a lost connection
  std::chrono::milliseconds retry{15000};     // after a failed connection attempt
  std::chrono::milliseconds min_wait{50};     // every wait lasts at least this
  std::chrono::milliseconds io_limit{5000};   // per socket read or write
};

struct WorkerOptions {
  std::string client_id;
  long pid = 0;
  Timing timing;
  std::function<Result<Conn>()> open;
  std::atomic<bool>* connected = nullptr;
};

// Runs until the channel closes.
void worker(std::shared_ptr<Channel> rx, WorkerOptions options);

// Deep JSON equality, members in any order.
bool same_json(const json& a, const json& b);

}  // namespace varnel::discord
