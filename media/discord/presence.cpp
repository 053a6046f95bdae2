/*
 * Passes activities from any thread to one background worker and reports the connection flag that
 * worker keeps. The first set_activity call with a configured id creates the channel and thread
 * together; later calls only queue a message. Without an id no thread is ever started.
 */
#include "media/discord/presence.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/mutex.h"
#include "media/discord/pipe.h"
#include "media/discord/worker.h"

#ifndef VARNEL_DISCORD_APP_ID
#define VARNEL_DISCORD_APP_ID ""
#endif

namespace varnel::discord {

// The detached worker writes this through a pointer, so it must have static lifetime.
std::atomic<bool> CONNECTED{false};

namespace {

bool is_app_id(const std::string& s) {
  if (s.size() != 19) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::shared_ptr<Channel> start_worker() {
  auto channel = std::make_shared<Channel>();
  WorkerOptions o;
  o.client_id = application_id();
  o.pid = static_cast<long>(::getpid());
  o.open = open_pipe;
  o.connected = &CONNECTED;
  try {
    // The thread holds its own reference to the channel, so the queue lives as long as either side
    // uses it.
    std::thread t([channel, o = std::move(o)]() mutable {
      // The kernel keeps 15 characters of a thread's name.
      pthread_setname_np(pthread_self(), "discord-presenc");
      // Its waits end on time, not up to 50 µs late.
      ::prctl(PR_SET_TIMERSLACK, 1UL);
      worker(channel, std::move(o));
    });
    t.detach();
  } catch (const std::exception&) {
    std::fputs("spawn discord presence thread\n", stderr);
    std::abort();
  }
  return channel;
}

// The sender, behind its mutex; made with the thread on first use.
base::Guarded<std::shared_ptr<Channel>> TX;

std::shared_ptr<Channel> sender() {
  return TX.with([](std::shared_ptr<Channel>& tx) {
    // Tested and made under the mutex, so two first calls at once still start one worker. The
    // returned copy lets send run outside that lock.
    if (!tx) tx = start_worker();
    return tx;
  });
}

}  // namespace

json to_json(const PresenceStatus& s) { return {{"configured", s.configured}, {"connected", s.connected}}; }

const std::string& application_id() {
  // Worked out once, on first use; later changes to the environment have no effect.
  static const std::string id = [] {
    std::string built = VARNEL_DISCORD_APP_ID;
    if (is_app_id(built)) return built;
    const char* env = std::getenv("VARNEL_DISCORD_APP_ID");
    return env && is_app_id(env) ? std::string(env) : std::string();
  }();
  return id;
}

void set_activity(json activity) {
  if (application_id().empty()) return;
  Msg m;
  // A JSON null leaves the message empty, which the worker takes as a clear.
  if (!activity.is_null()) m = std::move(activity);
  sender()->send(std::move(m));
}

// The flag is the last known state: a Discord that has quit shows as connected until the worker
// next fails to reach it.
PresenceStatus status() { return {.configured = !application_id().empty(), .connected = CONNECTED.load()}; }

}  // namespace varnel::discord
