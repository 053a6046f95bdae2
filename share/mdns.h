// The mDNS/DNS-SD responder the share service registers and browses
// through, as a small interface: the system's Avahi daemon in the program,
// a fake in tests.
//
// A responder reports browse results into a BrowseChannel, one event per
// full instance name: Resolved each time the service is (re)resolved, with
// every IPv4 address known for it in the order reported, and Removed once
// its last report (interface and protocol) has gone. close() ends the
// channel; the discovery thread then ends. Responder calls may come from
// any thread; none of them waits on the network.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "shell/result.h"

namespace varnel::share {

inline constexpr std::string_view kServiceType = "_varnel._tcp";
inline constexpr std::string_view kServiceDomain = "local";

struct ServiceRecord {
  std::string instance;  // one DNS label, at most 63 bytes
  std::string host;      // "varnel-….local"
  std::uint16_t port = 0;
  std::optional<std::string> address;                    // an explicit IPv4 address, besides the interfaces'
  std::vector<std::pair<std::string, std::string>> txt;  // in order
};

struct BrowseEvent {
  enum class Kind { Resolved, Removed } kind = Kind::Resolved;
  std::string fullname;  // "{instance}._varnel._tcp.local."
  std::vector<std::pair<std::string, std::string>> txt;
  std::vector<std::string> ipv4;
  std::uint16_t port = 0;
};

// A queue of browse events; pop() blocks until an event or close().
class BrowseChannel {
 public:
  void push(BrowseEvent e) {
    base::MutexLock lock(mu_);
    if (closed_) return;
    events_.push_back(std::move(e));
    cv_.notify_one();
  }
  void close() {
    base::MutexLock lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  // None once closed and drained.
  std::optional<BrowseEvent> pop() {
    base::MutexLock lock(mu_);
    while (events_.empty() && !closed_) cv_.wait(lock);
    if (events_.empty()) return std::nullopt;
    BrowseEvent e = std::move(events_.front());
    events_.pop_front();
    return e;
  }

 private:
  base::Mutex mu_;
  base::CondVar cv_;
  std::deque<BrowseEvent> events_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

class Responder {
 public:
  virtual ~Responder() = default;
  // Registers the record; the result is the full name it was registered
  // under. A later name collision renames the instance (see fullname()).
  virtual Result<std::string> register_service(const ServiceRecord& record) = 0;
  // The current full name of the registered service; empty before.
  virtual std::string fullname() = 0;
  // Starts browsing kServiceType into `channel`.
  virtual Result<void> browse(std::shared_ptr<BrowseChannel> channel) = 0;
  virtual void unregister() = 0;
  // Stops everything and closes the browse channel. Idempotent.
  virtual void shutdown() = 0;
};

using ResponderFactory = std::function<Result<std::unique_ptr<Responder>>()>;

// "{instance}._varnel._tcp.local."
std::string full_name_of(std::string_view instance);

// The responder over the system's Avahi daemon (D-Bus); fails with Avahi's
// text ("Daemon not running") when there is none.
Result<std::unique_ptr<Responder>> avahi_responder();

}  // namespace varnel::share
