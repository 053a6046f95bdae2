// A running share service: its shared core, what start leaves behind, the
// start and stop sequences and the status record.
//
// `Shared` is reference-counted: the running service, the request loop,
// every request thread and the discovery thread hold it, so threads of a
// stopped service finish on a core nobody else reaches. Each table has its
// own mutex, always taken alone (the only nesting is ShareState::mu before
// `outgoing` at stop). start() and stop_running() run on the main thread
// under ShareState::mu; only the HTTP bind is fatal to a start, TLS and
// discovery degrade to a log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "net/http_server.h"
#include "net/tls_front.h"
#include "share/identity.h"
#include "share/known_devices.h"
#include "share/mdns.h"
#include "share/records.h"
#include "shell/result.h"

namespace varnel::share {

inline constexpr std::uint16_t kHttpPort = 4570;
inline constexpr std::uint16_t kTlsPort = 4571;
inline constexpr std::size_t kMaxInHandling = 32;

using Emitter = std::function<void(const std::string& name, const json& payload)>;

struct Shared {
  Device device;  // never changes after start
  Emitter emitter;
  base::Guarded<std::vector<std::string>> roots;
  base::Guarded<std::map<std::string, Peer>> peers;
  base::Guarded<std::map<std::string, Incoming>> incoming;
  base::Guarded<std::map<std::string, Outgoing>> outgoing;
  base::Guarded<std::map<std::string, Transfer>> transfers;
  base::Guarded<std::set<std::string>> cancelled;
  std::shared_ptr<KnownDevices> known;  // none without a data folder
  // How a push waits for the other side's answer; tests move the clock.
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds poll_pause{1000};
  std::optional<std::filesystem::path> staging_base;  // tests: in place of the runtime folder

  // Sends `payload` to the interface; a value that does not serialize goes
  // as null.
  template <class T>
  void emit(const std::string& name, const T& payload) const {
    json j;
    try {
      j = payload;
    } catch (const std::exception&) {
      j = nullptr;
    }
    if (emitter) emitter(name, j);
  }
};

struct Running {
  std::string fullname;
  std::unique_ptr<Responder> mdns;
  std::shared_ptr<net::Server> server;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<net::TlsFront> tls_stop;
  std::uint16_t tls_port = 0;
  std::uint16_t port = 0;
};

struct StartOptions {
  std::string name;  // trimmed and cut to 60 characters; empty: the computer name
  std::vector<std::string> roots;
  std::string device_id;
  std::optional<Identity> identity;
  std::optional<std::filesystem::path> data_dir;  // where known devices are kept
  Emitter emitter;
  std::uint16_t http_port = kHttpPort;  // else a system-chosen one
  std::uint16_t tls_port = kTlsPort;
  ResponderFactory responder = avahi_responder;
  // How long start waits for the mDNS daemon before going on without it.
  std::chrono::milliseconds mdns_wait{3000};
};

inline constexpr std::string_view kStartFailed =
    "Couldn't start Varnel Share. Restart Varnel, then turn Share on again.";
inline constexpr std::string_view kShareOff = "Varnel Share is off. Turn it on in Share, then try again.";

Result<std::unique_ptr<Running>> start(StartOptions options);
void stop_running(Running& running);
ShareStatus status_of(const Running* running);

// The device name: `name` trimmed and cut to 60 characters, else the
// computer name.
std::string device_name(std::string_view name);

}  // namespace varnel::share
